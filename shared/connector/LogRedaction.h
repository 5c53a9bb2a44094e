// The one place that decides what of a record or payload may reach a log.
//
// The default log level is "trace", so every log site that prints a form body, a reply record or
// a settings record passes it through here first. Secrets (passwords, device codes, two-factor
// codes and tokens, cookies) are replaced by "***"; everything else stays readable.
#pragma once

#include <set>
#include <string>

namespace Nimbrel {

// The text that replaces a secret value.
extern const char* const kRedacted;

// True for field and form-parameter names whose values are secrets.
bool isSecretField(const std::string& name);

// The value as it may be logged under that name: kRedacted for secrets, else unchanged.
// `extraSecrets` names further fields that are secret in the caller's context (for example the
// "message" of a sign-in reply, which carries the two-factor token).
std::string redactField(const std::string& name, const std::string& value,
                        const std::set<std::string>& extraSecrets = {});

// A URL-encoded form body ("a=1&b=2") with the values of secret parameters replaced.
std::string redactFormBody(const std::string& body, const std::set<std::string>& extraSecrets = {});

// An XML reply text, as received, with the text of every element named in `names` (and of every
// secret field) replaced; elements are matched by their local name, as the reply parser reads
// them. Works on truncated or malformed text too: an element that is never closed is redacted
// to the end.
std::string redactXmlText(const std::string& xml, const std::set<std::string>& names = {});

}  // namespace Nimbrel

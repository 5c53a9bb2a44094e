#include "platform/Registry.h"

#include <cstdlib>

#include <sys/stat.h>
#include <tinyxml.h>

#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/XmlRead.h"

namespace Platform {

RegistryFile::RegistryFile(std::string path) : path_(std::move(path)) {}

bool RegistryFile::exists() const {
    struct stat st;
    return ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// The text as TinyXML's own file loader hands it to the parser: up to the first NUL, with CR LF
// and lone CR read as LF.
std::string asFileLoaderReads(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        if (c == '\0') break;
        if (c == '\n' && !text.empty() && text.back() == '\r')
            text.back() = '\n';
        else
            text += c;
    }
    for (char& c : text)
        if (c == '\r') c = '\n';
    return text;
}

}  // namespace

RegistryFile::LoadResult RegistryFile::read(std::string* error) {
    values_.clear();
    std::string bytes;
    std::string why;
    switch (readWholeFile(path_, bytes, &why)) {
        case FileRead::read:
            break;
        case FileRead::missing:
            if (error) *error = "no such key file: " + path_;
            return LoadResult::missing;
        case FileRead::unreadable:
            if (error) *error = why;
            return LoadResult::unreadable;
    }
    const std::string text = asFileLoaderReads(bytes);
    TiXmlDocument doc;
    if (!parseXmlText(doc, text, &why)) {
        if (error) *error = "cannot parse " + path_ + ": " + why;
        return LoadResult::unparsable;
    }
    const TiXmlElement* root = doc.RootElement();
    if (!root || std::string(root->Value()) != "registrykey") {
        if (error) *error = "not a registry key file: " + path_;
        return LoadResult::unparsable;
    }
    for (const TiXmlElement* e = root->FirstChildElement("value"); e; e = e->NextSiblingElement("value")) {
        const char* name = e->Attribute("name");
        if (!name) continue;
        const char* type = e->Attribute("type");
        const char* text = e->GetText();
        values_.push_back({name, type ? type : "string", text ? text : ""});
    }
    return LoadResult::loaded;
}

const RegistryValue* RegistryFile::find(const std::string& name) const {
    for (const auto& v : values_)
        if (v.name == name) return &v;
    return nullptr;
}

void RegistryFile::setString(const std::string& name, const std::string& text) {
    for (auto& v : values_) {
        if (v.name == name) {
            v.type = "string";
            v.data = text;
            return;
        }
    }
    values_.push_back({name, "string", text});
}

bool RegistryFile::remove(const std::string& name) {
    for (auto it = values_.begin(); it != values_.end(); ++it) {
        if (it->name == name) {
            values_.erase(it);
            return true;
        }
    }
    return false;
}

bool RegistryFile::save(std::string* error) const {
    auto slash = path_.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        std::string dir = path_.substr(0, slash);
        // Create missing parents, each 0700.
        for (size_t pos = 1; pos != std::string::npos;) {
            pos = dir.find('/', pos + 1);
            std::string part = dir.substr(0, pos);
            ::mkdir(part.c_str(), 0700);
        }
    }
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    auto* root = new TiXmlElement("registrykey");
    doc.LinkEndChild(root);
    for (const auto& v : values_) {
        auto* e = new TiXmlElement("value");
        e->SetAttribute("name", v.name);
        e->SetAttribute("type", v.type);
        e->LinkEndChild(new TiXmlText(v.data));
        root->LinkEndChild(e);
    }
    TiXmlPrinter printer;
    doc.Accept(&printer);
    // TinyXML prints bytes as they are. One that is not UTF-8 and opens a multi-byte character
    // swallows what follows: before an end tag the whole key no longer loads, before an escaped
    // character the value loads back changed (and changes again on every save). A NUL is printed
    // as a reference that does not load back as one. Such a key is refused here, before the file
    // is touched.
    std::string why;
    if (!readsBackAs(doc, asFileLoaderReads(printer.Str()), &why)) {
        if (error) *error = "a name or value of " + path_ + " would not load back as written: " + why;
        return false;
    }
    return writeFileAtomically(path_, printer.CStr(), 0600, error);
}

namespace {

// "Software\Quenzar\NimbrelSync" -> "NimbrelSync"; see userKeyFile.
std::string keyFileName(const std::string& keyPath) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : keyPath + "\\") {
        if (c == '\\' || c == '/') {
            if (!cur.empty() && cur != "." && cur != "..") parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    size_t first = 0;
    if (first < parts.size() && parts[first] == "Software") ++first;
    if (first + 1 < parts.size() && parts[first] == "Quenzar") ++first;
    std::string rel;
    for (size_t i = first; i < parts.size(); ++i) rel += (rel.empty() ? "" : "/") + parts[i];
    if (rel.empty()) rel = "default";
    return rel + ".xml";
}

}  // namespace

std::string userKeyFile(const std::string& keyPath) { return configHome() + "/Quenzar/" + keyFileName(keyPath); }

std::string machineKeyFile(const std::string& keyPath) {
    return machineConfigFolder() + "/Quenzar/" + keyFileName(keyPath);
}

std::string machineDefaultsFile() {
    const char* f = std::getenv("DUNMERE_DEFAULTS_FILE");
    if (f && *f) return f;
    return "/etc/xdg/Quenzar/Nimbrel/DefaultCfg.xml";
}

}  // namespace Platform

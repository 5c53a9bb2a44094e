/*
 * Turns C++ source into tokens and picks out the texts handed to the translation functions.
 * scanSource runs a Lexer over the whole source, then looks for a listed name directly followed by
 * an opening parenthesis and collects the tokens of its first argument. That argument ends up as
 * literal texts, a pass-through entry or a problem entry in the caller's SourceScan, or is skipped
 * as a declaration or marker definition. The Lexer works through one shared position and line
 * counter, which its literal readers move forward too. Matching is by tokens alone, with no
 * knowledge of scopes, types or macros.
 */
#include "SourceTexts.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

namespace dunmere::test {

namespace {

// Comments and character literals yield no token. Literal is kept apart from Punct so that a
// string holding a comma, a bracket or a plus sign is not taken for syntax when an argument is
// split.
enum class Kind { Identifier, Literal, Punct, Number };

struct Token {
    Kind kind;
    std::string text;  // a literal's decoded bytes
    int line;
};

// The cast matters because the character functions are undefined for negative values, which a
// plain char can hold for bytes above 0x7F.
bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Picks the sequence length by the size of the code point and spreads its bits, six to each
// continuation byte. 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Lexer {
public:
    // Keeps a reference, so the source string must outlive the lexer. The tokens own copies of
    // their text and may outlive both.
    explicit Lexer(const std::string& code) : s(code) {}

    // Starts from the current position and leaves it at the end, so a second call on the same
    // object returns an empty list.
    std::vector<Token> tokens() {
        std::vector<Token> out;
        while (i < s.size()) {
            char c = s[i];
            if (c == '\n') {
                ++line;
                ++i;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (c == '/' && next(1) == '/') {
                while (i < s.size() && s[i] != '\n') ++i;
            } else if (c == '/' && next(1) == '*') {
                i += 2;
                while (i < s.size() && !(s[i] == '*' && next(1) == '/')) {
                    if (s[i] == '\n') ++line;
                    ++i;
                }
                i += 2;
            } else if (c == '\\' && next(1) == '\n') {
                // A continued preprocessor line.
                i += 2;
                ++line;
            } else if (identStart(c)) {
                std::size_t start = i;
                while (i < s.size() && identChar(s[i])) ++i;
                std::string word = s.substr(start, i - start);
                // A prefix counts only when the quote follows it directly; otherwise u or L is an
                // ordinary identifier. Here i already stands on the quote, where the literal
                // readers expect it, and a final R selects the raw form.
                if (i < s.size() && (s[i] == '"' || s[i] == '\'') &&
                    (word == "u8" || word == "u" || word == "U" || word == "L" || word == "R" ||
                     word == "u8R" || word == "uR" || word == "UR" || word == "LR")) {
                    if (s[i] == '\'') {
                        skipCharLiteral();
                    } else {
                        out.push_back({Kind::Literal, word.back() == 'R' ? rawLiteral() : literal(), line});
                    }
                } else {
                    out.push_back({Kind::Identifier, word, line});
                }
            } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                       (c == '.' && std::isdigit(static_cast<unsigned char>(next(1))))) {
                // A pp-number, digit separators included.
                std::size_t start = i;
                while (i < s.size() && (identChar(s[i]) || s[i] == '.' || s[i] == '\'')) ++i;
                out.push_back({Kind::Number, s.substr(start, i - start), line});
            } else if (c == '"') {
                int at = line;
                out.push_back({Kind::Literal, literal(), at});
            } else if (c == '\'') {
                skipCharLiteral();
            } else {
                std::string punct(1, c);
                // Only "::" and "->" become two-character tokens. Other operators come out one
                // character at a time, so "+=" yields a "+" token and a "=" token.
                if ((c == ':' && next(1) == ':') || (c == '-' && next(1) == '>')) punct += s[i + 1];
                i += punct.size();
                out.push_back({Kind::Punct, punct, line});
            }
        }
        return out;
    }

private:
    // Gives a null character beyond the end, so the lookahead tests need no bounds checks of their
    // own.
    char next(std::size_t ahead) const { return i + ahead < s.size() ? s[i + ahead] : '\0'; }

    // Without this step the quote in '"' would open a string and swallow the code after it. A
    // backslash takes the next character along, so '\'' does not end early.
    void skipCharLiteral() {
        ++i;
        while (i < s.size() && s[i] != '\'' && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
        ++i;
    }

    // At the opening quote of an ordinary literal; leaves i after its closing quote.
    std::string literal() {
        std::string text;
        ++i;
        while (i < s.size() && s[i] != '"' && s[i] != '\n') {
            if (s[i] != '\\') {
                text += s[i++];
                continue;
            }
            char e = next(1);
            i += 2;
            switch (e) {
                case 'n':
                    text += '\n';
                    break;
                case 't':
                    text += '\t';
                    break;
                case 'r':
                    text += '\r';
                    break;
                case 'a':
                    text += '\a';
                    break;
                case 'b':
                    text += '\b';
                    break;
                case 'f':
                    text += '\f';
                    break;
                case 'v':
                    text += '\v';
                    break;
                case 'x': {
                    unsigned long value = 0;
                    // Takes as many hex digits as follow, as the language does, and keeps the low
                    // byte: \x41 gives 4 * 16 + 1 = 65, the letter A.
                    while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])))
                        value = value * 16 + std::stoul(std::string(1, s[i++]), nullptr, 16);
                    text += static_cast<char>(value);
                    break;
                }
                case 'u':
                case 'U': {
                    std::size_t digits = e == 'u' ? 4 : 8;
                    appendUtf8(text, std::stoul(s.substr(i, digits), nullptr, 16));
                    i += digits;
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        unsigned value = static_cast<unsigned>(e - '0');
                        // An octal escape has at most three digits, the first of which is already
                        // in value: \101 goes 1, 8, 65, while in \1012 the 2 stays ordinary text.
                        for (int n = 0; n < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n)
                            value = value * 8 + static_cast<unsigned>(s[i++] - '0');
                        text += static_cast<char>(value);
                    } else {
                        text += e;  // \" \' \\ \?
                    }
            }
        }
        ++i;
        return text;
    }

    // At the opening quote of R"delimiter( ... )delimiter".
    std::string rawLiteral() {
        std::size_t open = s.find('(', i);
        // Builds the full closing sequence from the delimiter, so R"x(a)b)x" searches for )x" and
        // yields a)b. No escapes are decoded.
        std::string close = ")" + s.substr(i + 1, open - i - 1) + "\"";
        std::size_t end = s.find(close, open);
        if (end == std::string::npos) end = s.size();
        std::string text = s.substr(open + 1, end - open - 1);
        // The main loop never sees the newlines inside the literal, so they are counted here to
        // keep later line numbers right.
        line += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        i = std::min(s.size(), end + close.size());
        return text;
    }

    const std::string& s;
    std::size_t i = 0;
    int line = 1;
};

}  // namespace

const std::vector<std::string>& translationFunctions() {
    // translate / translateStd: the application object's, and the engine's free translateStd;
    // browserTr and tr: the file browser's; catalogue: the start-up error codes'; wxGetTranslation
    // and _: the toolkit's lookup, which the program's catalogue serves too (window titles).
    static const std::vector<std::string> names = {"translate", "translateStd",     "browserTr", "tr",
                                                   "catalogue", "wxGetTranslation", "_",         "N_"};
    return names;
}

// Only appends to scan, so one SourceScan can gather the results of many files. Duplicate texts
// are kept.
void scanSource(const std::string& file, const std::string& code, SourceScan& scan) {
    const std::vector<Token> tokens = Lexer(code).tokens();
    const auto& names = translationFunctions();
    // Writing the bound as k + 1 avoids the wrap-around that size() - 1 would give for an empty
    // token list. The scan moves on by one token even after a match, so a translation call nested
    // in an argument is examined as well.
    for (std::size_t k = 0; k + 1 < tokens.size(); ++k) {
        const Token& name = tokens[k];
        if (name.kind != Kind::Identifier || tokens[k + 1].text != "(" ||
            std::find(names.begin(), names.end(), name.text) == names.end())
            continue;
        // The first argument: up to a ',' or the closing ')' at its own depth.
        std::vector<const Token*> argument;
        // Counts open brackets of all three kinds. In tr(f(a, b), n) the first comma is at depth 1
        // and stays in the argument, and the second, at depth 0, ends it.
        int depth = 0;
        for (std::size_t j = k + 2; j < tokens.size(); ++j) {
            const Token& t = tokens[j];
            if (t.kind == Kind::Punct && depth == 0 && (t.text == "," || t.text == ")")) break;
            if (t.kind == Kind::Punct && (t.text == "(" || t.text == "[" || t.text == "{")) ++depth;
            if (t.kind == Kind::Punct && (t.text == ")" || t.text == "]" || t.text == "}")) --depth;
            argument.push_back(&t);
        }
        // A declaration or definition of such a function, not a call.
        if (argument.empty() || argument[0]->text == "const") continue;

        bool anyLiteral = false, joined = false;
        for (const Token* t : argument) {
            anyLiteral = anyLiteral || t->kind == Kind::Literal;
            joined = joined || (t->kind == Kind::Punct && t->text == "+");
        }
        const std::string at = file + ":" + std::to_string(name.line);
        if (!anyLiteral) {
            // The marker's own definition takes a macro parameter.
            if (name.text == "N_") continue;
            std::string expression;
            // Rebuilds the argument without its original spacing, adding a space only where two
            // words would run together: "new Foo" stays readable, while "a ? b : c" becomes
            // "a?b:c".
            for (const Token* t : argument) {
                if (!expression.empty() && t->kind == Kind::Identifier && identChar(expression.back()))
                    expression += ' ';
                expression += t->text;
            }
            // Carries no line number, so the entry stays the same when the call moves within its
            // file.
            scan.passThroughs.push_back(file + ": " + name.text + "(" + expression + ")");
            continue;
        }
        // Reached only when a literal is present: tr("a" + b) is a problem, while tr(a + b) was
        // already recorded as a pass-through.
        if (joined) {
            scan.problems.push_back(at + ": " + name.text +
                                    " gets a text joined at run time, which no catalogue entry can match");
            continue;
        }
        // Each run of adjacent literals is one text (a ?: passes one of several).
        for (std::size_t a = 0; a < argument.size();) {
            if (argument[a]->kind != Kind::Literal) {
                ++a;
                continue;
            }
            // For tr(one ? "file" : "fi" "les") this loop records "file" and "files", since the
            // colon token ends the first run. The location is that of the run's first literal.
            SourceText text{std::string(), file + ":" + std::to_string(argument[a]->line)};
            while (a < argument.size() && argument[a]->kind == Kind::Literal)
                text.text += argument[a++]->text;
            scan.texts.push_back(text);
        }
    }
}

}  // namespace dunmere::test

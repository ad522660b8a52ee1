/*
 * Maps the caller's language names onto Language values. Only ASCII letters are lower-cased, so
 * names such as "PY" or "Tsx" still match.
 */
#include "lib/select.h"

namespace kestro {

Result<std::vector<Language>> SelectOptions::languages() const {
    std::vector<Language> out;
    out.reserve(langs.size());
    for (const std::string& name : langs) {
        std::string lower = name;
        // Non-ASCII bytes are kept as they are, so such names fail and appear unchanged in the
        // error.
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower == "py" || lower == "python") {
            out.push_back(Language::Python);
        } else if (lower == "ts" || lower == "tsx" || lower == "typescript") {
            out.push_back(Language::TypeScript);
        } else {
            return fail("unsupported language: " + lower);
        }
    }
    return out;
}

}  // namespace kestro

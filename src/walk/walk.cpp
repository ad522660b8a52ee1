#include "walk/walk.h"

#include "lib/select.h"

namespace kestro {

Result<std::vector<Language>> SelectOptions::languages() const {
    std::vector<Language> out;
    for (const std::string& name : langs) {
        std::string lower = name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower == "py" || lower == "python") out.push_back(Language::Python);
        else if (lower == "ts" || lower == "tsx" || lower == "typescript") out.push_back(Language::TypeScript);
        else return fail("unsupported language: " + lower);
    }
    return out;
}

}  // namespace kestro

namespace kestro::walk {

Result<FileSet> collect_files(std::string_view, const std::vector<std::string>&,
                              const std::vector<std::string>&, const std::vector<Language>&) {
    return fail("file selection is not built yet");
}
Result<FileSet> collect_manifests(std::string_view) {
    return fail("file selection is not built yet");
}

}  // namespace kestro::walk

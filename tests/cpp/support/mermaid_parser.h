// Runs diagrams through the real Mermaid parser (tests/mermaid/validate.mjs
// under node). Any diagram type works.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace kestro::mermaid_check {

// Verdict per diagram name: empty when Mermaid accepts the text, else its
// message. Names become file names: keep them to [A-Za-z0-9_-]. A diagram
// that the parser never reported on gets a message saying so, so a missing
// node or a broken harness fails the caller's checks instead of passing them.
inline std::map<std::string, std::string> mermaid_verdicts(
    const std::vector<std::pair<std::string, std::string>>& diagrams) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> verdicts;
    std::string dir_template = (fs::temp_directory_path() / "kestro-mermaid-XXXXXX").string();
    if (!mkdtemp(dir_template.data())) {
        for (const auto& [name, text] : diagrams) verdicts[name] = "cannot create a temporary directory";
        return verdicts;
    }
    const fs::path dir = dir_template;

    std::string command = "node '" KESTRO_SOURCE_DIR "/tests/mermaid/validate.mjs'";
    std::map<std::string, std::string> name_of_file;
    for (const auto& [name, text] : diagrams) {
        const fs::path file = dir / (name + ".mmd");
        std::ofstream(file, std::ios::binary) << text;
        name_of_file[file.string()] = name;
        verdicts[name] = "no verdict from the Mermaid parser (is node installed?)";
        command += " '" + file.string() + "'";
    }
    command += " 2>&1";

    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("ok ")) {
            const auto it = name_of_file.find(line.substr(3));
            if (it != name_of_file.end()) verdicts[it->second].clear();
        } else if (line.starts_with("FAIL ")) {
            const std::size_t colon = line.find(".mmd: ");
            if (colon == std::string::npos) continue;
            const auto it = name_of_file.find(line.substr(5, colon + 4 - 5));
            if (it != name_of_file.end()) verdicts[it->second] = line.substr(colon + 6);
        }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return verdicts;
}

}  // namespace kestro::mermaid_check

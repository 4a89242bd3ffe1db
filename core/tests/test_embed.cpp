// velmora_embed, which compiles core/data into the library: a document that
// does not load is carried into the build as the error the library reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "velmora/decay.hpp"

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode so the text is compared byte for byte.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies core/data, lets `edit` break it, runs the tool and returns what it wrote.
std::string embed(const std::string& case_name, const std::function<void(const fs::path&)>& edit) {
    // The process id and the case name give each run and each case its own directory. remove_all
    // clears anything left from an earlier run.
    const fs::path root = fs::temp_directory_path() / ("velmora_embed_" + std::to_string(::getpid()) + "_" + case_name);
    fs::remove_all(root);
    fs::create_directories(root);
    // Only the copy is edited, so the data in the source tree stays intact.
    fs::copy(fs::path(VELMORA_SOURCE_DIR) / "core" / "data", root / "data", fs::copy_options::recursive);
    edit(root / "data");
    const fs::path out = root / "embedded_data.cpp";
    const std::string command = std::string(VELMORA_EMBED_TOOL) + " " + (root / "data").string() + " " + out.string();
    // The tool must exit with 0 even for broken data, because the error goes into the generated
    // source and not into the exit status.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::string text = read(out);
    // The copy is removed before returning; only the generated text is kept.
    fs::remove_all(root);
    return text;
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(EmbeddedData, ABrokenDocumentBecomesItsError) {
    const std::string good = embed("good", [](const fs::path&) {});
    // The intact data must produce neither error phrase.
    EXPECT_EQ(good.find("does not load"), std::string::npos);
    EXPECT_EQ(good.find("is not a valid table"), std::string::npos);

    const std::string limits = embed("limits", [](const fs::path& data) {
        write(data / "limits" / "iaea.json", "{\"sets\": [");
    });
    EXPECT_NE(limits.find("embedded limits/iaea.json does not load: limit set data is not valid: "), std::string::npos);

    const std::string list = embed("catalogue", [](const fs::path& data) {
        write(data / "catalogue.json", "{\"files\": 3}");
    });
    // The output is C++ source, so the quotes around files are escaped in it, and that escape is
    // written as \\\" in this literal.
    EXPECT_NE(list.find("embedded catalogue.json does not load: the list of catalogue files is not an object whose "
                        "\\\"files\\\" are strings"),
              std::string::npos);

    const std::string decay = embed("decay", [](const fs::path& data) {
        write(data / "atomic_mass.json", "{\"values\": {\"Co60\": \"heavy\"}}");
    });
    EXPECT_NE(decay.find("embedded atomic_mass.json is not a valid table: the value of \\\"Co60\\\" is not a number"),
              std::string::npos);
}

TEST(EmbeddedData, EachTableSaysWhereItComesFrom) {
    // What the documents state, compiled in; a document without a date gives none.
    const auto sources = velmora::embedded_data_sources();
    // Four sources are expected, in the same order as files.
    ASSERT_EQ(sources.size(), 4u);
    const char* files[] = {"half_life.json", "atomic_mass.json", "alpha_fraction.json", "decay_chain.json"};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(sources[i].file, files[i]);
        const std::string document = read(fs::path(VELMORA_SOURCE_DIR) / "core" / "data" / files[i]);
        // The source name must appear verbatim as the document's "_source" value.
        EXPECT_NE(document.find("\"_source\": \"" + std::string(sources[i].source) + "\""), std::string::npos) << files[i];
        EXPECT_TRUE(sources[i].url.starts_with("https://")) << files[i];
    }
    EXPECT_EQ(sources[2].retrieved, "2023-10-18");
    // half_life.json states no retrieval date, so its entry is empty.
    EXPECT_EQ(sources[0].retrieved, "");

    // A document that does not load leaves its entries empty, without failing the build.
    const std::string broken = embed("sources", [](const fs::path& data) { write(data / "half_life.json", "{"); });
    // After half_life.json is broken, its entry keeps its name and file, with lengths 10 and 14,
    // and the next field is empty.
    EXPECT_NE(broken.find("DataSource{std::string_view(\"half-lives\", 10), std::string_view(\"half_life.json\", 14), "
                          "std::string_view(\"\", 0)"),
              std::string::npos);
}

}  // namespace

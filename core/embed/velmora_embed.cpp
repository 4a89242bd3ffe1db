// velmora_embed DATA_DIR OUTPUT.cpp
//
// Run by the build: reads the decay tables, the decay chain, where they come
// from, and the limit-set catalogue from the JSON documents in DATA_DIR with the library's
// own readers, and writes them as a C++ source of constant arrays, so that
// the library never parses them at run time. A document that does not load
// is written as its error, which the library then reports on every use, as
// it would have on parsing. The chain also passes DecayChain::create's checks
// here, since the library builds it from the arrays without them.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <simdjson.h>

#include "chain/chain_table.hpp"
#include "decay/decay_tables.hpp"
#include "velmora/limits.hpp"

namespace {

using namespace velmora;

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A C++ string literal holding exactly `text`.
std::string literal(std::string_view text) {
    std::string out = "std::string_view(\"";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", b);
            out += escape;
        }
    }
    out += "\", " + std::to_string(text.size()) + ")";
    return out;
}

// A double literal that reads back as exactly `x`.
std::string number(double x) {
    if (std::isnan(x)) return "std::numeric_limits<double>::quiet_NaN()";
    if (std::isinf(x)) return x > 0 ? "std::numeric_limits<double>::infinity()" : "-std::numeric_limits<double>::infinity()";
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

class Writer {
public:
    // Declares a constant array and returns its name.
    template <class T, class Format>
    std::string array(std::string_view type, const std::vector<T>& values, Format format) {
        const std::string name = "a" + std::to_string(count_++);
        out_ << "constexpr std::array<" << type << ", " << values.size() << "> " << name << " = {";
        for (std::size_t i = 0; i < values.size(); ++i) {
            out_ << (i % 8 == 0 ? "\n    " : " ") << format(values[i]) << ",";
        }
        out_ << "\n};\n";
        return name;
    }
    std::string ids(const std::vector<NuclideId>& values) {
        return array("NuclideId", values, [](NuclideId id) { return "id(" + std::to_string(id.value()) + ")"; });
    }
    std::string numbers(const std::vector<double>& values) { return array("double", values, number); }
    std::string slots(const std::vector<std::uint32_t>& values) {
        return array("std::uint32_t", values, [](std::uint32_t v) { return std::to_string(v); });
    }

    // The initializer of each field of a static limit set, by its type in LimitSet.
    std::string emit(const std::string& text) { return literal(text); }
    std::string emit(ActivityUnit unit) {
        return "static_cast<ActivityUnit>(" + std::to_string(static_cast<int>(unit)) + ")";
    }
    std::string emit(const NuclideMap& map) {
        return "StaticTable{" + ids(map.ids) + ", " + numbers(map.values) + "}";
    }
    std::string emit(const std::optional<double>& x) {
        return x ? "StaticOptional{true, " + number(*x) + "}" : "StaticOptional{}";
    }
    std::string emit(const std::vector<NuclideId>& list) { return ids(list); }
    std::string emit(const DaughterMap& map) {
        return "StaticDaughters{" + ids(map.parents) + ", " + slots(map.starts) + ", " + ids(map.daughters) + "}";
    }
    std::string emit(const std::optional<DynamicRule>& rule) {
        return rule ? "StaticRule{true, static_cast<DynamicRule>(" + std::to_string(static_cast<int>(*rule)) + ")}"
                    : "StaticRule{}";
    }
    std::string emit(double x) { return number(x); }

    std::ostringstream& out() { return out_; }

private:
    std::ostringstream out_;
    std::size_t count_ = 0;
};

void write_decay_tables(Writer& w, const std::string& root) {
    std::string texts[3];
    const std::string_view names[] = {detail::HALF_LIFE_DOCUMENT, detail::ATOMIC_MASS_DOCUMENT,
                                      detail::ALPHA_FRACTION_DOCUMENT};
    std::string error;
    for (int i = 0; i < 3 && error.empty(); ++i) {
        auto text = read_file(root + "/" + std::string(names[i]));
        if (!text) {
            error = "embedded " + std::string(names[i]) + " is not a valid table: it is not compiled into the library";
        } else {
            texts[i] = std::move(*text);
        }
    }
    Result<detail::LoadedTables> tables = error.empty() ? detail::load_tables(texts[0], texts[1], texts[2])
                                                        : Result<detail::LoadedTables>(fail(Error::internal(error)));
    if (!tables) {
        w.out() << "const DecayTables decay_data{" << literal(tables.error().message()) << "};\n\n";
        return;
    }
    std::vector<NuclideId> ids;
    std::vector<double> half_lives, masses;
    for (const auto& row : tables->rows) {
        ids.push_back(row.id);
        half_lives.push_back(row.half_life);
        masses.push_back(row.atomic_mass);
    }
    const std::string a_ids = w.ids(ids), a_hl = w.numbers(half_lives), a_mass = w.numbers(masses),
                      a_slots = w.slots(IdIndex::slots_for(ids));
    const std::string b_ids = w.ids(tables->alpha_ids), b_fractions = w.numbers(tables->alpha_fractions),
                      b_slots = w.slots(IdIndex::slots_for(tables->alpha_ids));
    w.out() << "const DecayTables decay_data{std::string_view(), " << a_ids << ", " << a_hl << ", " << a_mass << ", "
            << a_slots << ", " << b_ids << ", " << b_fractions << ", " << b_slots << "};\n\n";
}

void write_decay_chain(Writer& w, const std::string& root) {
    const std::string document(detail::DECAY_CHAIN_DOCUMENT);
    Result<DecayChainPtr> chain = fail(Error::internal(std::string(detail::DECAY_CHAIN_ERROR) +
                                                       ": it is not compiled into the library"));
    if (auto text = read_file(root + "/" + document)) {
        auto entries = detail::load_chain_entries(*text);
        if (entries) {
            chain = DecayChain::create(std::move(*entries), detail::DECAY_CHAIN_ERROR);
            if (!chain) chain = fail(Error::internal(chain.error().message()));
        } else {
            chain = fail(std::move(entries.error()));
        }
    }
    if (!chain) {
        w.out() << "const DecayChainColumns chain_data{" << literal(chain.error().message()) << "};\n\n";
        return;
    }
    const DecayChain& c = **chain;
    std::vector<NuclideId> ids(c.nuclides().begin(), c.nuclides().end());
    std::vector<double> half_lives;
    std::vector<std::uint32_t> starts{0};
    std::vector<DecayChain::Branch> branches;
    for (std::size_t i = 0; i < c.size(); ++i) {
        half_lives.push_back(c.half_life(i));
        for (const DecayChain::Branch& b : c.branches(i)) branches.push_back(b);
        starts.push_back(static_cast<std::uint32_t>(branches.size()));
    }
    const std::string a_ids = w.ids(ids), a_hl = w.numbers(half_lives), a_starts = w.slots(starts);
    const std::string a_branches = w.array("DecayChain::Branch", branches, [](const DecayChain::Branch& b) {
        return "DecayChain::Branch{id(" + std::to_string(b.target.value()) + "), " + number(b.ratio) + "}";
    });
    const std::string a_slots = w.slots(IdIndex::slots_for(ids));
    w.out() << "const DecayChainColumns chain_data{std::string_view(), " << a_ids << ", " << a_hl << ", " << a_starts
            << ", " << a_branches << ", " << a_slots << "};\n\n";
}

void write_catalogue(Writer& w, const std::string& root) {
    std::vector<std::string> files;
    Result<std::vector<std::string>> paths = fail(detail::catalogue_error(detail::CATALOGUE_LIST, "it is not in the build"));
    if (auto text = read_file(root + "/" + std::string(detail::CATALOGUE_LIST))) {
        paths = detail::read_catalogue_list(*text);
        if (!paths) paths = fail(detail::catalogue_error(detail::CATALOGUE_LIST, paths.error().message()));
    }
    if (!paths) {  // carried as one file that does not load
        files.push_back("CatalogueFile{" + literal(detail::CATALOGUE_LIST) + ", " + literal(paths.error().message()) +
                        ", {}}");
        paths = std::vector<std::string>();
    }
    for (const std::string& path : *paths) {
        std::string error;
        std::vector<LimitSet> sets;
        if (auto text = read_file(root + "/" + path)) {
            if (auto parsed = parse_limit_sets_json(*text)) {
                sets = std::move(*parsed);
            } else {
                error = detail::catalogue_error(path, parsed.error().message()).message();
            }
        } else {
            error = detail::catalogue_error(path, "it is not in the build").message();
        }
        std::vector<std::string> initializers;
        for (const LimitSet& set : sets) {
            std::string init = "StaticLimitSet{";
#define VELMORA_EMIT_FIELD(field, kind, required, initial, py_default, doc) init += w.emit(set.field()) + ",\n    ";
            VELMORA_LIMIT_SET_FIELDS(VELMORA_EMIT_FIELD)
#undef VELMORA_EMIT_FIELD
            init += "}";
            initializers.push_back(std::move(init));
        }
        const std::string list = w.array("StaticLimitSet", initializers, [](const std::string& s) { return s; });
        files.push_back("CatalogueFile{" + literal(path) + ", " + literal(error) + ", " + list + "}");
    }
    const std::string list = w.array("CatalogueFile", files, [](const std::string& s) { return s; });
    w.out() << "constexpr std::span<const CatalogueFile> catalogue_files = " << list << ";\n\n";
}

// What each compiled document holds and where it says it comes from: its
// "_source", "_url" and "_retrieved" entries (empty where a document lacks
// one or does not load; the tables themselves then report the document).
void write_data_sources(Writer& w, const std::string& root) {
    const std::pair<std::string_view, std::string_view> documents[] = {
        {"half-lives", detail::HALF_LIFE_DOCUMENT},
        {"atomic masses", detail::ATOMIC_MASS_DOCUMENT},
        {"alpha fractions", detail::ALPHA_FRACTION_DOCUMENT},
        {"decay chain", detail::DECAY_CHAIN_DOCUMENT},
    };
    std::vector<std::string> initializers;
    for (const auto& [data, file] : documents) {
        std::string entries[3];
        if (auto text = read_file(root + "/" + std::string(file))) {
            simdjson::dom::parser parser;
            simdjson::dom::element document;
            if (!parser.parse(*text).get(document)) {
                const char* keys[] = {"_source", "_url", "_retrieved"};
                for (int i = 0; i < 3; ++i) {
                    std::string_view value;
                    if (!document[keys[i]].get_string().get(value)) entries[i] = value;
                }
            }
        }
        initializers.push_back("DataSource{" + literal(data) + ", " + literal(file) + ", " + literal(entries[0]) +
                               ", " + literal(entries[1]) + ", " + literal(entries[2]) + "}");
    }
    const std::string list = w.array("DataSource", initializers, [](const std::string& s) { return s; });
    w.out() << "constexpr std::span<const DataSource> data_source_list = " << list << ";\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: velmora_embed DATA_DIR OUTPUT.cpp\n";
        return 2;
    }
    const std::string root = argv[1];
    Writer w;
    w.out() << std::string("// Generated by velmora_embed from core/data. Do not edit.\n")
            << "#include <array>\n#include <cstdint>\n#include <limits>\n\n"
            << "#include \"support/embedded.hpp\"\n#include \"limits/static_limits.hpp\"\n\n"
            << "namespace velmora::embedded {\nnamespace {\n\n"
            << "constexpr NuclideId id(std::uint32_t value) { return NuclideId::from_value(value); }\n\n";
    write_decay_tables(w, root);
    write_decay_chain(w, root);
    write_catalogue(w, root);
    write_data_sources(w, root);
    w.out() << "}  // namespace\n\n"
            << "const DecayTables& decay_tables() noexcept { return decay_data; }\n"
            << "const DecayChainColumns& decay_chain() noexcept { return chain_data; }\n"
            << "std::span<const CatalogueFile> catalogue() noexcept { return catalogue_files; }\n"
            << "std::span<const DataSource> data_sources() noexcept { return data_source_list; }\n\n"
            << "}  // namespace velmora::embedded\n";

    const std::string output = argv[2];
    const std::string text = w.out().str();
    if (auto existing = read_file(output); existing && *existing == text) return 0;  // keep the timestamp
    std::ofstream out(output, std::ios::binary);
    out << text;
    if (!out) {
        std::cerr << "velmora_embed: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}

// Nuclide names: parse, normalise, normalise_id, limit_key and
// parse_regulatory on any bytes.
//
// Besides returning every failure as a NuclideName error, a name that reads
// must read the same way by every entry point, its canonical name must read
// back to itself, and its identity must give back that name and keep the
// byte order of names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "velmora/nuclide.hpp"

namespace {

using namespace velmora;
using velmora::fuzz::check_error;
namespace nc = velmora::nuclide;

const std::initializer_list<ErrorKind> NAME_ERROR = {ErrorKind::NuclideName};

bool in_range(unsigned z, unsigned a, unsigned level) {
    return z >= 1 && z <= 118 && a >= 1 && a <= nc::MAX_MASS_NUMBER && level <= 19;
}

// Identities sort as their names do, byte by byte.
void check_order(NuclideId id, const std::string& name, NuclideId other) {
    const std::string other_name = other.name();
    VELMORA_CHECK((id < other) == (name < other_name), name + " against " + other_name);
    VELMORA_CHECK((id == other) == (name == other_name), name + " against " + other_name);
}

// `name` is the canonical name of `parsed`.
void check_canonical(const nc::Nuclide& parsed, const std::string& name, std::uint64_t seed) {
    const unsigned z = nc::atomic_number(parsed);
    const unsigned a = parsed.mass_number;
    const unsigned level = parsed.metastable_level;
    VELMORA_CHECK(z >= 1 && z <= 118 && nc::ELEMENT_SYMBOLS[z] == parsed.symbol, name);
    VELMORA_CHECK(a >= z && a <= nc::MAX_MASS_NUMBER, name);
    VELMORA_CHECK(level <= nc::MAX_METASTABLE_LEVEL, name);

    std::string spelled = std::string(parsed.symbol) + std::to_string(a);
    if (level != 0) spelled += "_m" + std::to_string(level);
    VELMORA_CHECK(name == spelled, name + " is not written " + spelled);

    // The canonical name reads back as itself through every entry point.
    const auto again = nc::parse(name);
    VELMORA_CHECK(again && *again == parsed, name);
    const auto renormalised = nc::normalise(name);
    VELMORA_CHECK(renormalised && *renormalised == name, name);
    const auto regulatory = nc::parse_regulatory(name);
    VELMORA_CHECK(regulatory && regulatory->first == name && regulatory->second == nc::Marker::None, name);
    VELMORA_CHECK(nc::ground_state(name).size() <= name.size(), name);

    // Its identity.
    const NuclideId id = parsed.id();
    VELMORA_CHECK(id && id == NuclideId::of(z, a, level), name);
    VELMORA_CHECK(id.name() == name, id.name() + " for " + name);
    std::string appended = "x";
    id.append_name(appended);
    VELMORA_CHECK(appended == "x" + name, appended);
    VELMORA_CHECK(id.atomic_number() == z && id.mass_number() == a && id.metastable_level() == level, name);
    VELMORA_CHECK(!id.is_whole_chain() && id.plain() == id, name);
    const auto id_again = nc::normalise_id(name);
    VELMORA_CHECK(id_again && *id_again == id, name);
    const auto key = nc::limit_key(name);
    VELMORA_CHECK(key && *key == id, name);

    // Its whole chain and its ground state.
    const NuclideId chain = id.whole_chain();
    VELMORA_CHECK(chain.is_whole_chain() && chain != id && chain.plain() == id && chain.whole_chain() == chain, name);
    VELMORA_CHECK(chain.name() == name + "_sec", chain.name());
    VELMORA_CHECK(chain.atomic_number() == z && chain.mass_number() == a && chain.metastable_level() == level, name);
    const auto chain_key = nc::limit_key(name + "_sec");
    VELMORA_CHECK(chain_key && *chain_key == chain, name + "_sec");
    const NuclideId ground = id.ground_state();
    VELMORA_CHECK(ground.name() == nc::ground_state(name), ground.name() + " for " + name);
    VELMORA_CHECK(chain.ground_state() == ground && ground.metastable_level() == 0, name);
    VELMORA_CHECK((level == 0) == (ground == id), name);

    // Order: the neighbours, where the number of digits or the symbol's
    // length changes, and a few identities picked by the input.
    const int steps[] = {-1, 1};
    for (const int step : steps) {
        if (in_range(z, a + step, level)) check_order(id, name, NuclideId::of(z, a + step, level));
        if (in_range(z + step, a, level)) check_order(id, name, NuclideId::of(z + step, a, level));
        if (in_range(z, a, level + step)) check_order(id, name, NuclideId::of(z, a, level + step));
    }
    check_order(id, name, chain);
    check_order(id, name, ground);
    for (int i = 0; i < 8; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        const auto r = static_cast<unsigned>(seed >> 33);
        const unsigned oz = 1 + r % 118, oa = 1 + (r / 118) % nc::MAX_MASS_NUMBER, ol = (r / 35400) % 20;
        check_order(id, name, NuclideId::of(oz, oa, ol));
    }
}

// True when `text` holds a control character: a byte below 0x20, DEL, or
// U+0080 to U+009F written in UTF-8.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

void check_name(std::string_view input, bool utf8) {
    const auto parsed = nc::parse(input);
    const auto normalised = nc::normalise(input);
    const auto id = nc::normalise_id(input);

    if (parsed) {
        const std::string name = parsed->canonical_name();
        // A name that parses has no trailing "+", so normalise reads it the same way.
        VELMORA_CHECK(normalised && *normalised == name, name);
        const auto regulatory = nc::parse_regulatory(input);
        VELMORA_CHECK(regulatory && regulatory->first == name && regulatory->second == nc::Marker::None, name);
    } else {
        check_error(parsed.error(), NAME_ERROR, utf8);
        // Every failure of parse quotes the name it was given, and never
        // carries a control character of it raw: those are written \xHH.
        const std::string& message = parsed.error().message();
        if (has_control(input)) {
            VELMORA_CHECK(!has_control(message) && message.find("\\x") != std::string::npos, message);
        } else {
            VELMORA_CHECK(message.find("'" + std::string(input) + "'") != std::string::npos, message);
        }
    }

    VELMORA_CHECK(normalised.has_value() == id.has_value(), "normalise and normalise_id disagree");
    if (normalised) {
        VELMORA_CHECK(id->name() == *normalised, id->name() + " against " + *normalised);
        const auto canonical = nc::parse(*normalised);
        VELMORA_CHECK(canonical, "normalise gave a name parse refuses: " + *normalised);
        std::uint64_t seed = 0;
        for (const char c : input) seed = seed * 131 + static_cast<unsigned char>(c);
        check_canonical(*canonical, *normalised, seed);
    } else {
        check_error(normalised.error(), NAME_ERROR, utf8);
        VELMORA_CHECK(id.error() == normalised.error(), "normalise and normalise_id fail differently");
    }

    const auto key = nc::limit_key(input);
    if (input.size() >= 4 && input.ends_with("_sec")) {
        const auto base = nc::normalise_id(input.substr(0, input.size() - 4));
        VELMORA_CHECK(key.has_value() == base.has_value(), "limit_key and normalise_id of its base disagree");
        if (key) VELMORA_CHECK(*key == base->whole_chain() && key->is_whole_chain(), key->name());
    } else {
        VELMORA_CHECK(key.has_value() == id.has_value(), "limit_key and normalise_id disagree");
        if (key) VELMORA_CHECK(*key == *id, key->name());
    }
    if (!key) check_error(key.error(), NAME_ERROR, utf8);

    const auto regulatory = nc::parse_regulatory(input);
    if (regulatory) {
        const auto& [name, marker] = *regulatory;
        const auto canonical = nc::normalise(name);
        VELMORA_CHECK(canonical && *canonical == name, "parse_regulatory gave a name that is not canonical: " + name);
        if (marker != nc::Marker::Sec) {
            // Without a "sec" marker the label is a name with at most one "+", as normalise reads one.
            VELMORA_CHECK(normalised && *normalised == name, name);
        }
    } else {
        check_error(regulatory.error(), NAME_ERROR, utf8);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool utf8 = velmora::fuzz::valid_utf8(input);
    velmora::fuzz::no_throw([&] { check_name(input, utf8); });
    return 0;
}

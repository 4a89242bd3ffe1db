// The process-wide registry of limit sets by name, loaded from the catalogue
// compiled into the library.
#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_set>
#include <utility>

#include "support/embedded.hpp"
#include "limits/static_limits.hpp"
#include "support/text.hpp"
#include "velmora/limits.hpp"

namespace velmora {

namespace {

struct Registry {
    std::shared_mutex mutex;
    std::map<std::string, LimitSetPtr, std::less<>> by_name;  // guarded by mutex
    std::unordered_set<std::string> shipped;                   // fixed after loading
    bool poisoned = false;                                     // guarded by mutex
};

Error poisoned_error() { return Error::internal("limit set registry poisoned"); }

void add_shipped(Registry& registry, LimitSet set) {
    registry.shipped.insert(set.name());
    std::string name = set.name();
    registry.by_name.insert_or_assign(std::move(name), std::make_shared<const LimitSet>(std::move(set)));
}

Result<std::unique_ptr<Registry>> load_embedded() {
    auto registry = std::make_unique<Registry>();
    for (const embedded::CatalogueFile& file : embedded::catalogue()) {
        if (!file.error.empty()) return fail(Error::internal(std::string(file.error)));
        for (const StaticLimitSet& set : file.sets) add_shipped(*registry, LimitSet::from_static(set));
    }
    return registry;
}

// The process-wide registry, loaded once. A catalogue file that does not
// load leaves the same error in place for every later call.
Result<Registry*> registry() {
    // An allocation that fails while loading leaves the slot empty, so that
    // a later call tries again.
    static const Result<std::unique_ptr<Registry>> slot = load_embedded();
    if (!slot) return fail(slot.error());
    return slot->get();
}

// The error of an exception a registry operation met: an allocation that
// failed, or (from the lock) a failure of the system.
Error failure(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e) || dynamic_cast<const std::length_error*>(&e))
        return Error::out_of_memory();
    return Error::internal(std::string("limit set registry: ") + e.what());
}

Error unknown_name(const std::map<std::string, LimitSetPtr, std::less<>>& by_name, std::string_view name) {
    std::string names;
    for (const auto& entry : by_name) {
        if (!names.empty()) names += ", ";
        names += entry.first;
    }
    return Error::unknown_limit_set("unknown limit set " + text::quoted(name) + ". Available: " + names);
}

// Why a set cannot be registered under its name, if it cannot: an empty
// name, white space at either end or a control character make a look-alike of
// a real name, waiting to be picked by mistake.
std::optional<Error> bad_name(std::string_view name) {
    if (name.empty()) return Error::invalid("a limit set cannot be registered under an empty name");
    std::string_view problem;
    if (text::trim(name).size() != name.size()) {
        problem = "white space at its start or end";
    } else if (text::escaped(name) != name) {
        problem = "a control character";
    } else {
        return std::nullopt;
    }
    return Error::invalid("a limit set cannot be registered as " + text::quoted(name) + ": the name has " +
                          std::string(problem) + ", which would make it a look-alike of another name");
}

}  // namespace

Error detail::unknown_limit_set_error(std::string_view name) {
    try {
        auto reg = registry();
        if (!reg) return reg.error();
        std::shared_lock lock((*reg)->mutex);
        return unknown_name((*reg)->by_name, name);
    } catch (const std::exception& e) {
        return failure(e);
    }
}

Result<std::vector<std::string>> limit_sets(std::optional<std::string_view> jurisdiction) {
    try {
        auto reg = registry();
        if (!reg) return fail(std::move(reg.error()));
        std::shared_lock lock((*reg)->mutex);
        if ((*reg)->poisoned) return fail(poisoned_error());
        std::vector<std::string> names;
        for (const auto& [name, set] : (*reg)->by_name) {
            if (!jurisdiction || text::equal_ignoring_ascii_case(set->jurisdiction(), *jurisdiction))
                names.push_back(name);
        }
        return names;
    } catch (const std::exception& e) {
        return fail(failure(e));
    }
}

Result<LimitSetPtr> get_limit_set(std::string_view name) {
    try {
        auto reg = registry();
        if (!reg) return fail(std::move(reg.error()));
        std::shared_lock lock((*reg)->mutex);
        if ((*reg)->poisoned) return fail(poisoned_error());
        const auto& by_name = (*reg)->by_name;
        if (const auto it = by_name.find(name); it != by_name.end()) return it->second;
        return fail(unknown_name(by_name, name));
    } catch (const std::exception& e) {
        return fail(failure(e));
    }
}

Result<bool> register_limit_set(LimitSetPtr set) {
    return reporting_allocation_failure([&]() -> Result<bool> {
        if (!set) return fail(Error::invalid("register_limit_set needs a limit set, got none"));
        if (auto error = bad_name(set->name())) return fail(std::move(*error));
        try {
            auto reg = registry();
            if (!reg) return fail(std::move(reg.error()));
            Registry& r = **reg;
            LimitSetPtr replaced;  // released after the lock
            std::unique_lock lock(r.mutex);
            if (r.poisoned) return fail(poisoned_error());
            try {
                const bool shipped = r.shipped.contains(set->name());
                auto [it, inserted] = r.by_name.try_emplace(set->name());
                replaced = std::exchange(it->second, std::move(set));
                return shipped;
            } catch (const std::bad_alloc&) {
                return fail(Error::out_of_memory());  // the map is unchanged
            } catch (...) {
                r.poisoned = true;
                return fail(poisoned_error());
            }
        } catch (const std::exception& e) {
            return fail(failure(e));
        }
    });
}

}  // namespace velmora

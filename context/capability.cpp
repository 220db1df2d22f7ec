/*
 * Turns the program's capability into the framework's resolved command table. Each grant lists
 * permission sets and plain command names. collect_keys expands the sets, recursively, through the
 * permission table into command keys. resolve_commands then gives every key one entry per granted
 * context, each carrying the capability's window labels. An unknown group, set, permission or
 * pattern in this built-in data throws std::logic_error.
 */
#include "context/capability.h"

#include <set>
#include <stdexcept>

#include "context/window_labels.h"
#include "trellis/url/url_pattern.h"
#include "varnix/build_settings.h"

namespace varnix {

namespace {

const trellis::CommandGroup& group_of(const trellis::PermissionTable& table, std::string_view key) {
    auto it = table.find(std::string(key));
    if (it == table.end()) throw std::logic_error("unknown command group: " + std::string(key));
    return it->second;
}

const trellis::PermissionSet& find_set(const trellis::PermissionTable& table, std::string_view full_name,
                                       const trellis::CommandGroup*& group) {
    // The group key may itself contain colons, so only the last colon splits off the set
    // identifier: core:window:default gives group core:window and identifier default.
    auto colon = full_name.rfind(':');
    if (colon == std::string_view::npos) throw std::logic_error("not a permission set name: " + std::string(full_name));
    group = &group_of(table, full_name.substr(0, colon));
    auto id = full_name.substr(colon + 1);
    // The default set is stored apart from the named sets, so it has to be checked first.
    if (id == group->default_set.identifier) return group->default_set;
    auto it = group->sets.find(std::string(id));
    if (it == group->sets.end()) throw std::logic_error("unknown permission set: " + std::string(full_name));
    return it->second;
}

// A member with a group key names another group's set and is followed there; any other member
// is a permission of the set's own group.
void collect_keys(const trellis::PermissionTable& table, std::string_view set_name, std::set<std::string>& keys) {
    const trellis::CommandGroup* group = nullptr;
    const auto& set = find_set(table, set_name, group);
    for (const auto& member : set.members) {
        if (member.find(':') != std::string::npos) {
            collect_keys(table, member, keys);
            continue;
        }
        auto it = group->permissions.find(member);
        if (it == group->permissions.end())
            throw std::logic_error("unknown permission " + member + " in " + std::string(set_name));
        // The keys go into a std::set, so a command reached through several sets appears once per
        // grant.
        for (const auto& command : it->second.allowed_commands) keys.insert(command_key(group->key, command));
    }
}

trellis::PageContext page_context(const GrantedContext& granted) {
    // A context without a site is a local page, which needs no pattern.
    if (!granted.site) return trellis::PageContext::local();
    auto pattern = trellis::site_pattern(*granted.site);
    if (!pattern) throw std::logic_error("built-in URL pattern " + *granted.site + ": " + pattern.error());
    return trellis::PageContext::remote(std::move(*pattern));
}

}  // namespace

Capability app_capability() {
    const GrantedContext local{};
    // This pattern covers every subdomain of the store base domain, over https only.
    const GrantedContext store_sites{"https://*." + std::string(build::store_base_domain)};
    const GrantedContext maker_site{"https://" + std::string(build::maker_site_host)};
    return Capability{
        .windows = {std::string(main_window_label), std::string(settings_window_label)},
        .grants = {
            Grant{.permission_sets = {"core:default"}, .contexts = {local, store_sites, maker_site}},
            Grant{.commands = {"print_role"}, .contexts = {store_sites}},
        },
    };
}

std::string command_key(std::string_view group_key, std::string_view command) {
    // With group key core:window and command close, the key is plugin:window|close; a group key
    // without core: is kept whole.
    if (group_key.starts_with("core:")) group_key.remove_prefix(5);
    std::string key = "plugin:";
    key += group_key;
    key += '|';
    key += command;
    return key;
}

trellis::ResolvedCommands resolve_commands(const Capability& capability, const trellis::PermissionTable& table) {
    trellis::ResolvedCommands resolved;
    for (const auto& grant : capability.grants) {
        // Every pattern is compiled once here; the entries share the compiled form.
        std::vector<trellis::ResolvedEntry> entries;
        for (const auto& granted : grant.contexts)
            entries.push_back(trellis::ResolvedEntry{.context = page_context(granted), .window_labels = capability.windows});

        // Plain command names enter as they are, without the plugin: prefix or a group.
        std::set<std::string> keys(grant.commands.begin(), grant.commands.end());
        for (const auto& set_name : grant.permission_sets) collect_keys(table, set_name, keys);
        for (const auto& key : keys) {
            // A key granted by two grants gets the entries of both, appended in grant order.
            auto& list = resolved[key];
            list.insert(list.end(), entries.begin(), entries.end());
        }
    }
    return resolved;
}

trellis::AccessAuthority access_authority(trellis::PermissionTable table) {
    // resolve_commands only reads the table, and it does so before the table is moved into the
    // authority.
    auto resolved = resolve_commands(app_capability(), table);
    return trellis::AccessAuthority(std::move(table), std::move(resolved));
}

}  // namespace varnix

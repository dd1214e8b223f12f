// The one grant of permissions the application makes to its window's page:
// which host and plug-in operations it may call, with their URL and path scopes.
#pragma once

#include <string>
#include <vector>

namespace zantrel::config {

// Which argument of an operation a scope applies to.
enum class ScopeKind { none, url, path };

struct Scope {
    std::vector<std::string> allow;  // glob patterns
    std::vector<std::string> deny;
};

// One granted operation ("window|close"), as a permission names it.
struct OperationEntry {
    std::string operation;  // "<service>|<operation>"
    ScopeKind scope_kind = ScopeKind::none;
    Scope scope;  // the entry's own scope, when scope_kind is not none
};

struct Permission {
    std::string identifier;  // e.g. "core:window:allow-close"
    std::vector<OperationEntry> entries;
};

// A scope that applies to every operation of one plug-in.
struct ServiceScope {
    std::string service;
    ScopeKind kind = ScopeKind::none;
    Scope scope;
};

struct Grant {
    std::vector<std::string> windows;  // window label patterns
    bool local_content_only = true;    // remote content gets no permission
    std::vector<Permission> permissions;
    std::vector<ServiceScope> service_scopes;
};

Grant window_grant();

}  // namespace zantrel::config

#pragma once

#include "ui/service/ServiceClients.h"

#include <functional>
#include <memory>

namespace dorvik {

// One shared client per route family, built on first use with the base URL of that moment and the
// authorized fetch; kept until clear() (after the user changes the server address).
class ServiceClientCache {
public:
    ServiceClientCache(Transport& authorized, std::function<QString()> baseUrl)
        : m_transport(authorized)
        , m_baseUrl(std::move(baseUrl))
    {
    }

    [[nodiscard]] std::shared_ptr<TimeEntriesClient> timeEntries() { return get(m_timeEntries); }
    [[nodiscard]] std::shared_ptr<ProjectsClient> projects() { return get(m_projects); }
    [[nodiscard]] std::shared_ptr<TagsClient> tags() { return get(m_tags); }
    [[nodiscard]] std::shared_ptr<TenantSettingsClient> tenantSettings() { return get(m_tenantSettings); }
    [[nodiscard]] std::shared_ptr<UserWorkspaceClient> userWorkspace() { return get(m_userWorkspace); }

    void clear()
    {
        m_timeEntries.reset();
        m_projects.reset();
        m_tags.reset();
        m_tenantSettings.reset();
        m_userWorkspace.reset();
    }

private:
    template <class T> std::shared_ptr<T> get(std::shared_ptr<T>& slot)
    {
        if (!slot)
            slot = std::make_shared<T>(m_baseUrl(), m_transport);
        return slot;
    }

    Transport& m_transport;
    std::function<QString()> m_baseUrl;
    std::shared_ptr<TimeEntriesClient> m_timeEntries;
    std::shared_ptr<ProjectsClient> m_projects;
    std::shared_ptr<TagsClient> m_tags;
    std::shared_ptr<TenantSettingsClient> m_tenantSettings;
    std::shared_ptr<UserWorkspaceClient> m_userWorkspace;
};

} // namespace dorvik

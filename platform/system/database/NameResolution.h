#pragma once
// A host's name resolved on a thread of its own, so that the loop never waits for a
// name server: the addresses reach the loop through its event queue. A resolution given
// up (its object gone) is left to finish alone and tells nobody.
#include "platform/system/Result.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class NameResolution {
public:
    // done runs on the loop: the addresses as text in the resolver's order (at least
    // one), or the failure (its code getaddrinfo's).
    using Done = std::function<void(const Result<std::vector<std::string>>& addresses)>;
    NameResolution(const std::string& host, Done done);
    ~NameResolution();
    NameResolution(const NameResolution&) = delete;
    NameResolution& operator=(const NameResolution&) = delete;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

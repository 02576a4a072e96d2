#pragma once
// Points the registry at a temporary directory for the length of a test.
#include "tests/support/TempDir.h"

#include <cstdlib>

class RegistryDir {
public:
    RegistryDir() { setenv("TAMVIKREGSRV_REGISTRY_DIR", m_dir.Path().c_str(), 1); }
    ~RegistryDir() { unsetenv("TAMVIKREGSRV_REGISTRY_DIR"); }

    std::string Path() const { return m_dir.Path(); }
    std::string MachineHive() const { return m_dir.File("HKEY_LOCAL_MACHINE.reg"); }

private:
    TempDir m_dir;
};

#pragma once

// libcurl's global state, initialised with all features for the life of the object. Create one
// before any transfer and before other threads start.
class CurlGlobal {
public:
    CurlGlobal();
    ~CurlGlobal();
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

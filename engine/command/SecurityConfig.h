#pragma once

// The page's security choices: `encrypt` encrypts upload blocks and decodes server paths;
// `token` sends request tokens. The downloader stores them without acting on them.
struct SecurityConfig {
    bool encrypt = false;
    bool token = false;
};

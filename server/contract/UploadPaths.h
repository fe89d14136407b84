#pragma once

#include <string>

namespace contract {

// Where an upload belongs: the url-decoded "pathRel" and "pathSvr" form fields of its blocks.
struct UploadPaths {
    std::string pathRel;
    std::string pathSvr;
};

}  // namespace contract

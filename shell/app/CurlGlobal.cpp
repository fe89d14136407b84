/*
 * Brackets all libcurl use between curl_global_init and curl_global_cleanup over the object's
 * lifetime.
 */
#include "shell/app/CurlGlobal.h"

#include <curl/curl.h>

CurlGlobal::CurlGlobal()
{
    curl_global_init(CURL_GLOBAL_ALL);
}

CurlGlobal::~CurlGlobal()
{
    curl_global_cleanup();
}

/*
 * Creates the single AppBiz on first use, as a function-local static.
 */
#include "shell/app/AppBiz.h"

AppBiz& AppBiz::instance()
{
    static AppBiz biz;
    return biz;
}

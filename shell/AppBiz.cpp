/*
 * Returns the single AppBiz, constructed on the first call.
 */
#include "shell/AppBiz.h"

AppBiz& AppBiz::instance()
{
    static AppBiz biz;
    return biz;
}

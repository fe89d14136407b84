#include "uploader/channel/QuorelProfile.h"

#include <memory>

#include "uploader/channel/UploaderNat.h"
#include "uploader/jobs/TaskMgr.h"

namespace quorel {

ProgramProfile quorelProfile()
{
    ProgramProfile profile;
    profile.programName = "quorel";
    profile.lockFile = "/tmp/quorel";
    profile.defaultPort = 9100;
    profile.windowTitle = "Lumora大文件上传控件(quorel)";
    profile.trayToolTip = "大文件上传控件";
    profile.logLines[0] = "更新:2022-11-15";
    profile.logLines[1] = "版本：2,7,122,25521";
    profile.logLines[2] = "请勿关闭此窗口，此窗口用于加载上传组件";
    // One task manager for every connection: a reloaded page or a second tab finds the work
    // that runs.
    profile.makeDispatcher = [tasks = std::make_shared<TaskMgr>()] { return std::make_shared<UploaderNat>(tasks); };
    return profile;
}

}  // namespace quorel

#include "downloader/channel/BrannixProfile.h"

#include <memory>

#include "downloader/channel/DownNat.h"
#include "downloader/jobs/TaskMgr.h"

namespace brannix {

ProgramProfile brannixProfile()
{
    ProgramProfile profile;
    profile.programName = "brannix";
    profile.lockFile = "/tmp/brannix";
    profile.defaultPort = 9700;
    profile.windowTitle = "Lumora大文件下载控件(brannix)";
    profile.trayToolTip = "大文件下载控件";
    profile.logLines[0] = "更新:2022-05-17";
    profile.logLines[1] = "版本：1,2,73,25530";
    profile.logLines[2] = "请勿关闭此窗口，此窗口用于加载下载组件";
    profile.logListenErrorToStdout = true;
    // One task manager for every connection: a reloaded page or a second tab finds the work
    // that runs.
    profile.makeDispatcher = [tasks = std::make_shared<TaskMgr>()] { return std::make_shared<DownNat>(tasks); };
    return profile;
}

}  // namespace brannix

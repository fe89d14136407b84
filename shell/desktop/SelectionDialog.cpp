/*
 * Builds parentless, always-on-top file and folder dialogs, runs them modally, and turns what the
 * user accepted into local paths through LocalPaths.
 */
#include "shell/desktop/SelectionDialog.h"

#include <QFileDialog>

#include "shell/desktop/LocalPaths.h"

namespace {

// Without a parent (the window stays hidden in the tray) and above the browser that asked.
void prepare(QFileDialog& dialog)
{
    // With no parent to keep it in front, this flag stops the dialog opening behind other windows.
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog.setViewMode(QFileDialog::Detail);
}

QStringList run(QFileDialog& dialog)
{
    // exec blocks in a nested event loop; a cancelled dialog yields an empty list even if
    // something was highlighted.
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

}  // namespace

std::vector<std::string> SelectionDialog::chooseFiles(const std::string& nameFilter)
{
    QFileDialog dialog(nullptr, QString::fromUtf8("选择文件"));
    prepare(dialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(QString::fromStdString(nameFilter));
    return LocalPaths::fromFileNames(run(dialog));
}

std::optional<std::string> SelectionDialog::chooseFolder(const std::string& title, const std::string& startFolder)
{
    QFileDialog dialog(nullptr, QString::fromStdString(title));
    prepare(dialog);
    // An empty start folder leaves the starting directory to QFileDialog.
    if (!startFolder.empty()) dialog.setDirectory(QString::fromStdString(startFolder));
    dialog.setFileMode(QFileDialog::Directory);
    // Directory mode alone still lists files; ShowDirsOnly hides them.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    const QStringList chosen = run(dialog);
    // Cancel gives an empty list; otherwise only the first entry is used, since this mode picks
    // one folder.
    if (chosen.isEmpty()) return std::nullopt;
    return LocalPaths::fromFileName(chosen.first());
}

#pragma once

#include <QString>

/// The show command for a normal window, as the desktop shell knows it
/// (SW_SHOWNORMAL, a macro of <windows.h>, hence the other name).
inline constexpr int ShowNormalWindow = 1;

/// Asks a modal Yes/No question titled "提示" with a question icon, owned by
/// no main window. True only when the user answers Yes.
bool askyesno(const QString &text);

/// Opens a file or an address with the desktop's default handler; with
/// parameters, starts `file` as a program with them as its arguments (never
/// through a shell). The folder part of `file` is the working directory.
/// `showcmd` is only a hint: Qt has no per-launch window state, so the
/// desktop decides how the opened window appears. True on success.
bool shellopen(const QString &file, const QString &params, int showcmd);

/// Everything of `file` up to and including its last "\", "/" or ":";
/// empty when there is none.
QString folderPart(const QString &file);

#pragma once

#include "settings/Settings.h"

#include <QLocale>
#include <QString>

class QTranslator;

/// The interface's language, chosen by the `desktop/language` setting. The
/// texts are written in Simplified Chinese; English comes from the
/// translation built into the program (app/translations/lampwatch_en.ts).
/// The language is set once, at start, before any window or text is made:
/// a changed setting takes effect at the next start.
class InterfaceLanguage
{
public:
    /// Whether the setting shows English on a desktop in this locale: `en`
    /// always, `system` when the desktop's language is English, `zh` never.
    static bool isEnglish(UiLanguage setting, const QLocale &desktop = QLocale::system());

    /// Installs the translation the setting asks for on the running
    /// application, which must exist; nothing for Chinese, so that the
    /// program shows exactly what it shows without a translation. Returns
    /// the installed translation (the application owns it), or null while
    /// the texts stay Chinese; a translation that cannot be loaded is logged
    /// and leaves the Chinese texts.
    static QTranslator *install(UiLanguage setting);

    /// install() with the language of the settings file at path. The file's
    /// other problems are left for the window to tell: only the language is
    /// read here, and nothing on the disk is changed.
    static QTranslator *installFromSettings(const QString &path = Settings::defaultPath());

    /// For a settings dialog that changes the language: that the change
    /// takes effect at the next start, said in the chosen language.
    static QString restartNote(UiLanguage chosen);
};

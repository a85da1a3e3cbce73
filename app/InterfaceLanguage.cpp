#include "app/InterfaceLanguage.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTranslator>

Q_LOGGING_CATEGORY(lcLanguage, "lampwatch.language")

namespace {

// Built from app/translations/lampwatch_en.ts into the program's resources.
const QString englishFile = QStringLiteral(":/i18n/lampwatch_en.qm");

constexpr const char *restartText =
    QT_TRANSLATE_NOOP("InterfaceLanguage", "界面语言将在 lampwatch 下次启动时更改。");

} // namespace

bool InterfaceLanguage::isEnglish(UiLanguage setting, const QLocale &desktop)
{
    switch (setting) {
    case UiLanguage::Chinese: return false;
    case UiLanguage::English: return true;
    case UiLanguage::System: return desktop.language() == QLocale::English;
    }
    return false;
}

QTranslator *InterfaceLanguage::install(UiLanguage setting)
{
    // Qt's own texts (a message box's "OK", "&Yes") are English without a
    // translation, and no translation of them is installed for either
    // language: the Chinese interface keeps the buttons it has always shown,
    // the English one has Qt's English.
    if (!isEnglish(setting))
        return nullptr;
    auto *english = new QTranslator(QCoreApplication::instance());
    if (!english->load(englishFile)) {
        qCWarning(lcLanguage, "the English translation %s could not be loaded: the interface stays Chinese",
                  qUtf8Printable(englishFile));
        delete english;
        return nullptr;
    }
    QCoreApplication::installTranslator(english);
    qCDebug(lcLanguage, "interface in English (desktop/language=%s)", qUtf8Printable(languageName(setting)));
    return english;
}

QTranslator *InterfaceLanguage::installFromSettings(const QString &path)
{
    QString problems;
    return install(Settings(path).loadReadOnly(&problems).language);
}

QString InterfaceLanguage::restartNote(UiLanguage chosen)
{
    // Said in the chosen language, not the one shown now: the user who chose
    // English reads it in English.
    if (isEnglish(chosen)) {
        QTranslator english;
        if (english.load(englishFile)) {
            const QString text = english.translate("InterfaceLanguage", restartText);
            if (!text.isEmpty())
                return text;
        }
    }
    return QString::fromUtf8(restartText);
}

#!/bin/sh
# Picks up the interface's texts from the sources into the English
# translation, app/translations/lampwatch_en.ts: new texts come in
# unfinished, texts already translated keep their translation, and texts no
# longer in the sources are dropped. Run it after adding or changing texts,
# translate what it reports unfinished (Qt Linguist, or by hand in the .ts),
# and commit the .ts; the build only compiles it (lrelease), it never runs
# lupdate. The test Translations.EveryMessageFinished fails while a text is
# left unfinished.
set -eu
cd "$(dirname "$0")/.."

lupdate=${LUPDATE:-}
if [ -z "$lupdate" ]; then
    for candidate in /usr/lib/qt6/bin/lupdate "$(command -v lupdate6 || true)" "$(command -v lupdate || true)"; do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then
            lupdate=$candidate
            break
        fi
    done
fi
if [ -z "$lupdate" ]; then
    echo "update-translations: lupdate not found (Debian package qt6-l10n-tools), or set LUPDATE" >&2
    exit 1
fi

ts=app/translations/lampwatch_en.ts
# Every folder whose texts a user sees; the simulated camera and the tests
# are left out. -I . lets lupdate resolve the classes that tr() belongs to.
"$lupdate" -I . -extensions cpp,h -locations none -no-obsolete \
    -source-language zh_CN -target-language en \
    app station monitor desktop records publishing settings qovdspack deskhelp \
    -ts "$ts"

unfinished=$(grep -c 'type="unfinished"' "$ts" || true)
if [ "$unfinished" -gt 0 ]; then
    echo "update-translations: $unfinished text(s) in $ts still to translate" >&2
fi

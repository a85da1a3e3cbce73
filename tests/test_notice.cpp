// The notice in the log pane shows in full in the window's own size.
#include "app/Unit_main.h"
#include "tests/windowtest.h"

#include <QFontInfo>
#include <QFrame>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

class Notice : public WindowTest
{
};

// The pane's own view of where its blocks lie (protected in QPlainTextEdit).
struct PaneGeometry : QPlainTextEdit
{
    using QPlainTextEdit::blockBoundingGeometry;
    using QPlainTextEdit::contentOffset;
};

TEST_F(Notice, EveryLineLiesInsideThePaneAndChineseLinesDoNotWrap)
{
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_EQ(form.size(), QSize(680, 442));
    const QString family = QFontInfo(form.mmo1->font()).family();

    QPlainTextEdit *memo = form.mmo1;
    const QRectF pane = memo->viewport()->rect();
    const QRect inPanel(memo->viewport()->mapTo(form.pnl2, QPoint(0, 0)), pane.size().toSize());
    EXPECT_TRUE(form.pnl2->contentsRect().contains(inPanel)) << "the pane lies inside the panel's bevel";

    const auto geometry = &PaneGeometry::blockBoundingGeometry;
    const auto offset = (memo->*&PaneGeometry::contentOffset)();
    int blocks = 0;
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next(), ++blocks) {
        const QString text = block.text();
        const QTextLayout *layout = block.layout();
        ASSERT_NE(layout, nullptr);
        // Latin text is wider than the panel in this font (the maker's name
        // and address): it may wrap, but must still show whole.
        if (!text.contains(QRegularExpression("[A-Za-z]"))) {
            EXPECT_EQ(layout->lineCount(), 1) << "wrapped: " << text.toStdString() << " in " << family.toStdString();
        }
        const QPointF origin = (memo->*geometry)(block).topLeft() + offset;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QRectF line = layout->lineAt(i).naturalTextRect().translated(origin);
            EXPECT_TRUE(pane.contains(line))
                << text.toStdString() << " line " << i << ": " << line.left() << ".." << line.right() << " x "
                << line.top() << ".." << line.bottom() << " outside " << pane.width() << "x" << pane.height();
        }
    }
    EXPECT_EQ(blocks, 10);
}

} // namespace

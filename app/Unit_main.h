#pragma once
#include <QWidget>
class TForm_main : public QWidget
{
    Q_OBJECT
public:
    explicit TForm_main(QWidget *parent = nullptr);
};

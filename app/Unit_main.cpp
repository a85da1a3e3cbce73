#include "Unit_main.h"
TForm_main::TForm_main(QWidget *parent) : QWidget(parent) {}

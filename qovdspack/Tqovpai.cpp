#include "Tqovpai.h"

#include <QImage>
#include <QWidget>

#include <gst/gst.h>

// stub
struct Tqovpai::Private { QWidget *pai1 = nullptr; };
Tqovpai::Tqovpai(QWidget *, QWidget *pnl1) : d(std::make_unique<Private>()) { d->pai1 = new QWidget(pnl1); }
Tqovpai::~Tqovpai() = default;
int Tqovpai::getcamera(QStringList &lst) { lst.clear(); return 0; }
int Tqovpai::getvidiosize(int, QStringList &lst) { lst.clear(); return 0; }
void Tqovpai::selectandplay(int) {}
void Tqovpai::pai(QImage &) {}
QWidget *Tqovpai::pai1() const { return d->pai1; }
QStringList Tqovpai::VideoMediaTypes() const { return {}; }
void Tqovpai::setStreamStoppedHandler(std::function<void(const QString &)>) {}
void Tqovpai::setStaleFrameLimitMs(int) {}

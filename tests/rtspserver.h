#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QProcess;

// A real RTSP server on loopback (tests/rtsp_server.cpp, GStreamer's RTSP
// server library) serving the simulated camera 1 as H.264 at
// rtsp://127.0.0.1:PORT/lamps, in a process of its own; killed when it goes.
// Started again, it keeps its port, as a camera that comes back does.
class RtspServer
{
public:
    struct Options
    {
        QString user; // with a name, only this login is let in
        QString password;
        bool udpOnly = false; // refuses to send over TCP
        bool redOn = false;
        bool greenOn = true;
        int fps = 10;
    };

    explicit RtspServer(Options options);
    ~RtspServer();
    RtspServer(const RtspServer &) = delete;
    RtspServer &operator=(const RtspServer &) = delete;

    // Starts the server and waits until it listens.
    bool start();
    // Kills it (SIGKILL), as a camera that loses power, and waits for it to end.
    void kill();

    int port() const { return m_port; }
    QString url() const;
    // What the server wrote, for a failing test's message.
    QString output() const;

private:
    Options m_options;
    int m_port = 0;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
};

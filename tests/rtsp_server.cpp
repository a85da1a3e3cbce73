// Not a test: an RTSP server on loopback that serves the simulated camera
// as an IP camera would, H.264 through x264. The tests start and kill it
// (tests/rtspserver.h); scripts/measure-rtsp-cpu.sh feeds gst-launch from it.
//
//   lampwatch_rtsp_server [--port N] [--user U --password P] [--size WxH]
//                         [--fps N] [--udp-only] [--red-on] [--green-off]
//
// Serves rtsp://127.0.0.1:PORT/lamps and prints "port PORT" once it listens
// (port 0, the default, takes a free one).

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    std::string port = "0", user, password, size = "640x480";
    int fps = 10;
    bool udpOnly = false, redOn = false, greenOn = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--port") port = next, ++i;
        else if (arg == "--user") user = next, ++i;
        else if (arg == "--password") password = next, ++i;
        else if (arg == "--size") size = next, ++i;
        else if (arg == "--fps") fps = std::atoi(next), ++i;
        else if (arg == "--udp-only") udpOnly = true;
        else if (arg == "--red-on") redOn = true;
        else if (arg == "--green-off") greenOn = false;
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    GError *error = nullptr;
    GstPlugin *plugin = gst_plugin_load_file(SIMCAM_PLUGIN_PATH, &error);
    if (!plugin) {
        std::fprintf(stderr, "cannot load the simulated camera: %s\n", error ? error->message : "?");
        return 1;
    }
    gst_object_unref(plugin);
    const std::size_t x = size.find('x');
    const std::string width = size.substr(0, x), height = x == std::string::npos ? "480" : size.substr(x + 1);

    // The camera's VGA frames as they are, its 1080p ones scaled to other
    // sizes; a key frame every second, so that a client that comes in late
    // starts soon.
    const std::string cameraSize = size == "640x480" ? "width=640,height=480" : "width=1920,height=1080";
    const std::string launch =
        "( simcamsrc device=1 red-on=" + std::string(redOn ? "true" : "false") +
        " green-on=" + (greenOn ? "true" : "false") + " ! video/x-raw,format=YUY2," + cameraSize +
        " ! videorate drop-only=true ! videoscale ! videoconvert"
        " ! video/x-raw,format=I420,width=" + width + ",height=" + height + ",framerate=" + std::to_string(fps) +
        "/1 ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=" + std::to_string(fps) +
        " ! rtph264pay name=pay0 pt=96 config-interval=1 )";

    GstRTSPServer *server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, port.c_str());
    GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    if (udpOnly)
        gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_UDP);
    if (!user.empty()) {
        GstRTSPAuth *auth = gst_rtsp_auth_new();
        GstRTSPToken *token =
            gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
        gchar *basic = gst_rtsp_auth_make_basic(user.c_str(), password.c_str());
        gst_rtsp_auth_add_basic(auth, basic, token);
        g_free(basic);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(server, auth);
        g_object_unref(auth);
        GstRTSPPermissions *permissions = gst_rtsp_permissions_new();
        gst_rtsp_permissions_add_role(permissions, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                      TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
        gst_rtsp_media_factory_set_permissions(factory, permissions);
        gst_rtsp_permissions_unref(permissions);
    }
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, "/lamps", factory);
    g_object_unref(mounts);

    if (gst_rtsp_server_attach(server, nullptr) == 0) {
        std::fprintf(stderr, "cannot listen on port %s\n", port.c_str());
        return 1;
    }
    std::printf("port %d\n", gst_rtsp_server_get_bound_port(server));
    std::fflush(stdout);
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop); // until the fixture ends the process
    return 0;
}

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AlarmAnswers</name>
    <message>
        <source>确认报警</source>
        <translation>Acknowledge alarm</translation>
    </message>
    <message>
        <source>试验报警</source>
        <translation>Test alarm</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>操作员</source>
        <translation>Operator</translation>
    </message>
</context>
<context>
    <name>AlarmBar</name>
    <message>
        <source>确认报警</source>
        <translation>Acknowledge alarm</translation>
    </message>
    <message>
        <source>取消搁置</source>
        <translation>Unshelve</translation>
    </message>
    <message>
        <source>姓名</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>确认报警的人</source>
        <translation>Who acknowledges the alarm</translation>
    </message>
    <message>
        <source>搁置</source>
        <translation>Shelve</translation>
    </message>
    <message>
        <source>%1 分钟</source>
        <translation>%1 min</translation>
    </message>
    <message>
        <source>直至报警解除</source>
        <translation>Until the alarm clears</translation>
    </message>
    <message>
        <source>%1：</source>
        <translation>%1:</translation>
    </message>
    <message>
        <source>报警等待确认</source>
        <translation>Alarm waiting for acknowledgement</translation>
    </message>
    <message>
        <source>报警已搁置至%1</source>
        <translation>Alarm shelved until %1</translation>
    </message>
    <message>
        <source>报警已搁置至报警解除</source>
        <translation>Alarm shelved until it clears</translation>
    </message>
</context>
<context>
    <name>AlarmLifecycle</name>
    <message>
        <source>报警搁置结束</source>
        <translation>Alarm shelve ended</translation>
    </message>
    <message>
        <source>报警已确认（%1）</source>
        <translation>Alarm acknowledged (%1)</translation>
    </message>
    <message>
        <source>搁置最长 %1 分钟：已搁置 %1 分钟。</source>
        <translation>A shelve lasts at most %1 minutes: shelved for %1 minutes.</translation>
    </message>
    <message>
        <source>报警已搁置至报警解除（%1）</source>
        <translation>Alarm shelved until it clears (%1)</translation>
    </message>
    <message>
        <source>报警已搁置至%1（%2）</source>
        <translation>Alarm shelved until %1 (%2)</translation>
    </message>
    <message>
        <source>报警已恢复（%1）</source>
        <translation>Alarm unshelved (%1)</translation>
    </message>
    <message>
        <source>试验报警（%1）</source>
        <translation>Test alarm (%1)</translation>
    </message>
</context>
<context>
    <name>Autostart</name>
    <message>
        <source>无法删除自动启动项 “%1”。</source>
        <translation>Cannot remove the autostart entry “%1”.</translation>
    </message>
    <message>
        <source>程序路径 “%1” 含有控制字符，无法写入自动启动项。</source>
        <translation>The program path “%1” contains control characters; the autostart entry cannot be written.</translation>
    </message>
    <message>
        <source>无法写入自动启动项 “%1”：%2。</source>
        <translation>Cannot write the autostart entry “%1”: %2.</translation>
    </message>
</context>
<context>
    <name>CameraAddress</name>
    <message>
        <source>摄像头地址的路径或参数中有“@”，分不清哪里是用户名和密码。请把用户名和密码分开填写（用户名、密码栏，或设置文件的 camera/username、camera/password），或在地址中把其中的“/”写成 %2F、“@”写成 %40</source>
        <extracomment>Never shows the address: where its secret ends is not known.</extracomment>
        <translation>The camera address has an “@” in its path or parameters, so its user name and password cannot be told apart from it. Give the user name and password separately (the user name and password fields, or camera/username and camera/password in the settings file), or write “/” as %2F and “@” as %40 in them</translation>
    </message>
    <message>
        <source>网络摄像头地址“%1”无效：应写成 rtsp://主机:端口/路径</source>
        <translation>The network camera address “%1” is not valid: write it as rtsp://host:port/path</translation>
    </message>
</context>
<context>
    <name>CaptureStream</name>
    <message>
        <source>缺少 GStreamer 组件 “%1”（请安装 Debian 软件包 %2）</source>
        <translation>The GStreamer element “%1” is missing (install the Debian package %2)</translation>
    </message>
    <message>
        <source>未知错误</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>视频流已结束</source>
        <translation>The video stream ended</translation>
    </message>
    <message>
        <source>无法打开摄像头“%1”：GStreamer 未能为它创建采集组件</source>
        <translation>Cannot open camera “%1”: GStreamer could not create a capture element for it</translation>
    </message>
    <message>
        <source>无法为摄像头“%1”搭建视频管道</source>
        <translation>Cannot build the video pipeline for camera “%1”</translation>
    </message>
    <message>
        <source>无法为摄像头“%1”连接视频管道：所选格式与摄像头不匹配</source>
        <translation>Cannot link the video pipeline for camera “%1”: the chosen format does not match the camera</translation>
    </message>
    <message>
        <source>%1 秒内没有收到画面</source>
        <translation>No picture received within %1 seconds</translation>
    </message>
    <message>
        <source>GStreamer 无法启动视频管道</source>
        <translation>GStreamer cannot start the video pipeline</translation>
    </message>
    <message>
        <source>无法启动摄像头“%1”：%2</source>
        <translation>Cannot start camera “%1”: %2</translation>
    </message>
</context>
<context>
    <name>DesktopNotifications</name>
    <message>
        <source>请在 lampwatch 窗口或托盘菜单中确认报警</source>
        <translation>Acknowledge the alarm in the lampwatch window or the tray menu</translation>
    </message>
    <message>
        <source>确认报警</source>
        <translation>Acknowledge alarm</translation>
    </message>
</context>
<context>
    <name>DeviceCatalog</name>
    <message>
        <source>序列号 %1</source>
        <translation>serial number %1</translation>
    </message>
    <message>
        <source>接口 %1</source>
        <translation>port %1</translation>
    </message>
    <message>
        <source>，</source>
        <extracomment>Between a camera&apos;s serial number and its port.</extracomment>
        <translation>, </translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <extracomment>A camera&apos;s name, then its serial number and port.</extracomment>
        <translation>%1 (%2)</translation>
    </message>
</context>
<context>
    <name>DeviceFrames</name>
    <message>
        <source>找不到摄像头“%1”：本机没有可用的摄像头</source>
        <translation>Camera “%1” not found: this computer has no camera available</translation>
    </message>
    <message>
        <source>找不到摄像头“%1”。本机的摄像头：%2</source>
        <translation>Camera “%1” not found. The cameras of this computer: %2</translation>
    </message>
    <message>
        <source>摄像头“%1”没有可用的拍摄规格</source>
        <translation>Camera “%1” has no usable format</translation>
    </message>
    <message>
        <source>摄像头“%1”没有拍摄规格“%2”。可用的规格：%3</source>
        <translation>Camera “%1” has no format “%2”. The formats available: %3</translation>
    </message>
    <message>
        <source>摄像头“%1”停止工作：%2</source>
        <translation>Camera “%1” stopped working: %2</translation>
    </message>
    <message>
        <source>无法打开摄像头“%1”（可能正被其他程序使用）：%2</source>
        <translation>Cannot open camera “%1” (another program may be using it): %2</translation>
    </message>
</context>
<context>
    <name>DowntimeDialog</name>
    <message>
        <source>故障统计</source>
        <translation>Downtime statistics</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>导出CSV…</source>
        <translation>Export CSV…</translation>
    </message>
    <message>
        <source>全部机器</source>
        <translation>All machines</translation>
    </message>
    <message>
        <source>正在读取故障记录…</source>
        <translation>Reading the fault journal…</translation>
    </message>
    <message>
        <source>从报警开始到有人确认的平均时间（按报警开始的日期计）</source>
        <translation>Mean time from the start of an alarm until someone acknowledged it (counted on the day the alarm started)</translation>
    </message>
    <message>
        <source>始终无人确认的报警次数</source>
        <translation>Alarms that nobody ever acknowledged</translation>
    </message>
    <message>
        <source>%1。</source>
        <extracomment>The reason the journal could not be read, as a sentence.</extracomment>
        <translation>%1.</translation>
    </message>
    <message>
        <source>跳过了 %1 行不完整或无法识别的记录。</source>
        <translation>Skipped %1 incomplete or unrecognised journal lines.</translation>
    </message>
    <message>
        <source>%1 行记录的时间晚于现在（时钟曾调错），已跳过。</source>
        <translation>%1 journal lines have a time later than now (the clock was set wrong); they were skipped.</translation>
    </message>
    <message>
        <source>%1 行记录的时间晚于其后一行（时钟曾调错），已按其后一行的时间计。</source>
        <translation>%1 journal lines have a time later than the line after them (the clock was set wrong); they were counted at the time of the next line.</translation>
    </message>
    <message>
        <source>导出故障统计</source>
        <translation>Export downtime statistics</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>正在保存…</source>
        <translation>Saving…</translation>
    </message>
    <message>
        <source>无法保存 “%1”：%2</source>
        <translation>Cannot save “%1”: %2</translation>
    </message>
    <message>
        <source>已保存到 “%1”。</source>
        <translation>Saved to “%1”.</translation>
    </message>
    <message>
        <source>故障统计_%1_%2.csv</source>
        <extracomment>The file name offered for the export: the first and the last day.</extracomment>
        <translation>downtime_%1_%2.csv</translation>
    </message>
</context>
<context>
    <name>DowntimeReport</name>
    <message>
        <source>故障记录文件夹 “%1” 不存在（还没有开始过监视，或设置中的记录文件夹不对）</source>
        <translation>The fault journal folder “%1” does not exist (monitoring has never been started, or the journal folder in the settings is wrong)</translation>
    </message>
    <message>
        <source>无法读取故障记录文件夹 “%1”：没有读取权限</source>
        <translation>Cannot read the fault journal folder “%1”: no permission to read it</translation>
    </message>
    <message>
        <source>无法读取故障记录文件 “%1”：%2</source>
        <translation>Cannot read the fault journal file “%1”: %2</translation>
    </message>
</context>
<context>
    <name>DowntimeTable</name>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>监视时间</source>
        <translation>Monitored</translation>
    </message>
    <message>
        <source>故障时间</source>
        <translation>Fault time</translation>
    </message>
    <message>
        <source>预警时间</source>
        <translation>Warning time</translation>
    </message>
    <message>
        <source>无画面时间</source>
        <translation>No picture</translation>
    </message>
    <message>
        <source>故障次数</source>
        <translation>Faults</translation>
    </message>
    <message>
        <source>最长故障</source>
        <translation>Longest fault</translation>
    </message>
    <message>
        <source>呼叫次数</source>
        <translation>Calls</translation>
    </message>
    <message>
        <source>可用率</source>
        <translation>Availability</translation>
    </message>
    <message>
        <source>MTTR</source>
        <translation>MTTR</translation>
    </message>
    <message>
        <source>MTBF</source>
        <translation>MTBF</translation>
    </message>
    <message>
        <source>MTTA</source>
        <translation>MTTA</translation>
    </message>
    <message>
        <source>未确认报警</source>
        <translation>Unacknowledged</translation>
    </message>
    <message>
        <source>合计</source>
        <translation>Total</translation>
    </message>
</context>
<context>
    <name>DowntimeTimeline</name>
    <message>
        <source>运行</source>
        <translation>Running</translation>
    </message>
    <message>
        <source>故障</source>
        <translation>Fault</translation>
    </message>
    <message>
        <source>预警</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>无画面</source>
        <translation>No picture</translation>
    </message>
    <message>
        <source>未监视</source>
        <translation>Not monitored</translation>
    </message>
    <message>
        <source>周一</source>
        <translation>Mon</translation>
    </message>
    <message>
        <source>周二</source>
        <translation>Tue</translation>
    </message>
    <message>
        <source>周三</source>
        <translation>Wed</translation>
    </message>
    <message>
        <source>周四</source>
        <translation>Thu</translation>
    </message>
    <message>
        <source>周五</source>
        <translation>Fri</translation>
    </message>
    <message>
        <source>周六</source>
        <translation>Sat</translation>
    </message>
    <message>
        <source>周日</source>
        <translation>Sun</translation>
    </message>
    <message>
        <source>故障 %1 起，记录中没有解除（至 %2，%3）</source>
        <translation>Fault from %1, not cleared in the journal (until %2, %3)</translation>
    </message>
    <message>
        <source>故障 %1 – %2（%3）</source>
        <translation>Fault %1 – %2 (%3)</translation>
    </message>
</context>
<context>
    <name>FaultNotifier</name>
    <message>
        <source>%1亮</source>
        <translation>%1 on</translation>
    </message>
    <message>
        <source>%1闪烁</source>
        <translation>%1 blinking</translation>
    </message>
    <message>
        <source>，</source>
        <extracomment>Between the lamps of a notification: &quot;黄灯亮，绿灯闪烁&quot;.</extracomment>
        <translation>, </translation>
    </message>
    <message>
        <source>试验报警</source>
        <translation>Test alarm</translation>
    </message>
</context>
<context>
    <name>FaultPictures</name>
    <message>
        <source>无法建立文件夹 “%1”：%2</source>
        <translation>Cannot create the folder “%1”: %2</translation>
    </message>
    <message>
        <source>程序结束前照片未能写入</source>
        <translation>The picture was not written before the program ended</translation>
    </message>
    <message>
        <source>无法保存故障照片 “%1”：%2。监视照常进行，但问题解决之前不会保存故障照片。</source>
        <translation>Cannot save the fault picture “%1”: %2. Monitoring goes on, but no fault pictures are saved until the problem is solved.</translation>
    </message>
    <message>
        <source>无法编码为 JPEG（%1）</source>
        <translation>Cannot encode as JPEG (%1)</translation>
    </message>
    <message>
        <source>无法保存故障照片 “%1”：%2。监视照常进行。</source>
        <translation>Cannot save the fault picture “%1”: %2. Monitoring goes on.</translation>
    </message>
    <message>
        <source>磁盘没有及时写完前面的 %1 张照片，这张照片未保存</source>
        <translation>The disk had not finished writing the %1 pictures before it; this picture was not saved</translation>
    </message>
</context>
<context>
    <name>FindLampsCommand</name>
    <message>
        <source>没有名为 “%1” 的机器；已知的机器：%2</source>
        <translation>There is no machine named “%1”; the known machines: %2</translation>
    </message>
</context>
<context>
    <name>FormatList</name>
    <message>
        <source>（隔行）</source>
        <translation> (interlaced)</translation>
    </message>
</context>
<context>
    <name>FrameConverter</name>
    <message>
        <source>画面缺少格式说明</source>
        <translation>The picture has no format description</translation>
    </message>
    <message>
        <source>无法识别画面格式 %1</source>
        <translation>Unknown picture format %1</translation>
    </message>
    <message>
        <source>无法读取 JPEG 画面数据</source>
        <translation>Cannot read the JPEG picture data</translation>
    </message>
    <message>
        <source>所取区域超出 %1 x %2 的画面</source>
        <translation>The area taken lies outside the %1 x %2 picture</translation>
    </message>
    <message>
        <source>无法读取画面数据</source>
        <translation>Cannot read the picture data</translation>
    </message>
    <message>
        <source>内存不足，无法存放 %1 x %2 的画面</source>
        <translation>Not enough memory for a %1 x %2 picture</translation>
    </message>
    <message>
        <source>无法把 %1 格式的画面转换为 RGB</source>
        <translation>Cannot convert a picture in %1 format to RGB</translation>
    </message>
    <message>
        <source>无法写入转换后的画面</source>
        <translation>Cannot write the converted picture</translation>
    </message>
</context>
<context>
    <name>InterfaceLanguage</name>
    <message>
        <source>界面语言将在 lampwatch 下次启动时更改。</source>
        <translation>The interface language changes the next time lampwatch starts.</translation>
    </message>
</context>
<context>
    <name>IpCameraFrames</name>
    <message>
        <source>未知错误</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>网络摄像头“%1”（%2）拒绝登录：用户名或密码不对</source>
        <translation>The network camera “%1” (%2) refused the login: wrong user name or password</translation>
    </message>
    <message>
        <source>网络摄像头“%1”上没有地址 %2 所指的视频流，请检查地址中的路径</source>
        <translation>The network camera “%1” has no video stream at the address %2; check the path in the address</translation>
    </message>
    <message>
        <source>无法解码网络摄像头“%1”的视频流：缺少解码器（请安装 Debian 软件包 gstreamer1.0-libav）</source>
        <translation>Cannot decode the video stream of the network camera “%1”: a decoder is missing (install the Debian package gstreamer1.0-libav)</translation>
    </message>
    <message>
        <source>网络摄像头“%1”（%2）的视频流中断：%3</source>
        <translation>The video stream of the network camera “%1” (%2) broke off: %3</translation>
    </message>
    <message>
        <source>缺少 GStreamer 组件 “%1”（请安装 Debian 软件包 %2）</source>
        <translation>The GStreamer element “%1” is missing (install the Debian package %2)</translation>
    </message>
    <message>
        <source>网络摄像头“%1”（%2）的视频流无法启动</source>
        <translation>The video stream of the network camera “%1” (%2) cannot start</translation>
    </message>
    <message>
        <source>网络摄像头“%1”（%2）的视频流已结束</source>
        <translation>The video stream of the network camera “%1” (%2) ended</translation>
    </message>
    <message>
        <source>网络摄像头“%1”（%2）已有 %3 秒没有送来画面</source>
        <translation>The network camera “%1” (%2) has sent no picture for %3 seconds</translation>
    </message>
    <message>
        <source>网络摄像头“%1”（%2）在 %3 秒内没有送来画面</source>
        <translation>The network camera “%1” (%2) sent no picture within %3 seconds</translation>
    </message>
</context>
<context>
    <name>Journal</name>
    <message>
        <source>照片未能及时写入磁盘</source>
        <translation>The pictures were not written to the disk in time</translation>
    </message>
    <message>
        <source>。监视照常进行，但问题解决之前故障不会记入记录</source>
        <translation>. Monitoring goes on, but faults are not written to the journal until the problem is solved</translation>
    </message>
    <message>
        <source>无法建立故障记录文件夹 “%1”</source>
        <translation>Cannot create the fault journal folder “%1”</translation>
    </message>
    <message>
        <source>无法打开故障记录文件 “%1”：%2</source>
        <translation>Cannot open the fault journal file “%1”: %2</translation>
    </message>
    <message>
        <source>无法写入故障记录文件 “%1”：%2</source>
        <translation>Cannot write the fault journal file “%1”: %2</translation>
    </message>
</context>
<context>
    <name>JpegDecoder</name>
    <message>
        <source>数据不全</source>
        <translation>incomplete data</translation>
    </message>
    <message>
        <source>摄像头送来的 JPEG 画面不完整或已损坏：%1</source>
        <translation>The camera sent an incomplete or damaged JPEG picture: %1</translation>
    </message>
    <message>
        <source>摄像头送来的 JPEG 画面已损坏，无法解码：%1</source>
        <translation>The camera sent a damaged JPEG picture that cannot be decoded: %1</translation>
    </message>
    <message>
        <source>不支持的 JPEG 缩小比例 1/%1</source>
        <translation>Unsupported JPEG scale-down ratio 1/%1</translation>
    </message>
    <message>
        <source>所取区域超出 %1 x %2 的画面</source>
        <translation>The area taken lies outside the %1 x %2 picture</translation>
    </message>
    <message>
        <source>内存不足，无法存放 %1 x %2 的画面</source>
        <translation>Not enough memory for a %1 x %2 picture</translation>
    </message>
</context>
<context>
    <name>LampSearch</name>
    <message>
        <source>画面上没有图像了，无法继续寻找指示灯：请检查摄像头后再试。</source>
        <translation>The picture is gone, so the search for lamps cannot go on: check the camera and try again.</translation>
    </message>
</context>
<context>
    <name>MachineFleet</name>
    <message>
        <source>机器 %1：%2</source>
        <translation>Machine %1: %2</translation>
    </message>
    <message>
        <source>没有找到摄像头 “%1”</source>
        <translation>Camera “%1” not found</translation>
    </message>
    <message>
        <source>摄像头 “%1” 没有拍摄规格 “%2”，改用它自己的规格</source>
        <translation>Camera “%1” has no format “%2”; its own format is used instead</translation>
    </message>
    <message>
        <source>机器 %1：发生未知错误</source>
        <translation>Machine %1: an unknown error occurred</translation>
    </message>
</context>
<context>
    <name>MachineList</name>
    <message>
        <source>第 %1 台机器</source>
        <translation>Machine %1</translation>
    </message>
    <message>
        <source>机器 “%1”</source>
        <translation>Machine “%1”</translation>
    </message>
    <message>
        <source>%1 未监视：%2。</source>
        <extracomment>A machine entry that does not run: its name, then why.</extracomment>
        <translation>%1 is not monitored: %2.</translation>
    </message>
    <message>
        <source>没有名称（machines/%1/name）</source>
        <translation>it has no name (machines/%1/name)</translation>
    </message>
    <message>
        <source>与第 %1 台机器同名（名称区分大小写）</source>
        <translation>it has the same name as machine %1 (names are case-sensitive)</translation>
    </message>
    <message>
        <source>没有设置摄像头（machines/%1/camera/name 或 machines/%1/camera/url）</source>
        <translation>no camera is set (machines/%1/camera/name or machines/%1/camera/url)</translation>
    </message>
    <message>
        <source>同时设置了本机摄像头 “%1” 和网络摄像头 “%2”，只能设其中一个</source>
        <translation>both the local camera “%1” and the network camera “%2” are set; only one of them may be</translation>
    </message>
    <message>
        <source>摄像头地址 “%1” 不是 rtsp://主机:端口/路径 形式的地址</source>
        <translation>the camera address “%1” is not of the form rtsp://host:port/path</translation>
    </message>
    <message>
        <source>与%1共用摄像头 “%2”，却没有可用的指示灯区域：按整幅画面判断只适用于独占一个摄像头的机器</source>
        <translation>it shares camera “%2” with %1 but has no usable lamp regions: judging by the whole picture only works for a machine that has a camera of its own</translation>
    </message>
    <message>
        <source>与%1共用摄像头 “%2”，拍摄规格 “%3” 却不同：摄像头只按 “%4” 打开</source>
        <translation>it shares camera “%2” with %1 but with a different format “%3”: the camera is opened only as “%4”</translation>
    </message>
    <message>
        <source>一个工位最多监视 %1 台机器</source>
        <translation>A station watches at most %1 machines</translation>
    </message>
</context>
<context>
    <name>MachineTiles</name>
    <message>
        <source>全部开始</source>
        <translation>Start all</translation>
    </message>
    <message>
        <source>全部停止</source>
        <translation>Stop all</translation>
    </message>
</context>
<context>
    <name>MediaPlayer</name>
    <message>
        <source>Unknown error code</source>
        <translation>Unknown error code</translation>
    </message>
    <message>
        <source>无法打开报警声音文件 “%1”：%2</source>
        <translation>Cannot open the alarm sound file “%1”: %2</translation>
    </message>
    <message>
        <source>找不到多媒体组件 autoaudiosink，请检查 GStreamer 是否完整安装</source>
        <translation>The multimedia element autoaudiosink was not found; check that GStreamer is fully installed</translation>
    </message>
    <message>
        <source>无法建立声音输出 “%1”：%2</source>
        <translation>Cannot set up the sound output “%1”: %2</translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>the file does not exist</translation>
    </message>
    <message>
        <source>这是一个文件夹，不是声音文件</source>
        <translation>this is a folder, not a sound file</translation>
    </message>
    <message>
        <source>这不是一个普通文件</source>
        <translation>this is not a regular file</translation>
    </message>
    <message>
        <source>没有读取这个文件的权限</source>
        <translation>no permission to read this file</translation>
    </message>
    <message>
        <source>找不到多媒体组件 playbin，请检查 GStreamer 是否完整安装</source>
        <translation>The multimedia element playbin was not found; check that GStreamer is fully installed</translation>
    </message>
    <message>
        <source>等待 %1 秒仍未准备好播放</source>
        <translation>not ready to play after waiting %1 seconds</translation>
    </message>
</context>
<context>
    <name>MonitorEvent</name>
    <message>
        <source>监测到故障</source>
        <translation>Fault detected</translation>
    </message>
    <message>
        <source>故障解除</source>
        <translation>Fault cleared</translation>
    </message>
    <message>
        <source>监测到预警</source>
        <translation>Warning detected</translation>
    </message>
    <message>
        <source>预警解除</source>
        <translation>Warning cleared</translation>
    </message>
    <message>
        <source>监测到呼叫，需要人员处理</source>
        <translation>Call detected: someone is needed at the machine</translation>
    </message>
    <message>
        <source>呼叫解除</source>
        <translation>Call cleared</translation>
    </message>
    <message>
        <source>摄像头画面恢复</source>
        <translation>Camera picture back</translation>
    </message>
    <message>
        <source>摄像头被遮挡</source>
        <translation>Camera covered</translation>
    </message>
    <message>
        <source>摄像头位置移动</source>
        <translation>Camera moved</translation>
    </message>
    <message>
        <source>画面过亮</source>
        <translation>Picture too bright</translation>
    </message>
    <message>
        <source>画面无颜色</source>
        <translation>Picture has no colour</translation>
    </message>
    <message>
        <source>画面静止</source>
        <translation>Picture frozen</translation>
    </message>
    <message>
        <source>摄像头画面不可用</source>
        <extracomment>The camera&apos;s picture is unusable for a reason without a line of its own.</extracomment>
        <translation>Camera picture unusable</translation>
    </message>
</context>
<context>
    <name>MonitoringRun</name>
    <message>
        <source>指示灯区域随画面移动（水平 %1%，垂直 %2%）</source>
        <extracomment>The lamp regions moved along with the camera&apos;s picture, by a share of its width and height (positive: right and down).</extracomment>
        <translation>The lamp regions moved with the picture (horizontally %1%, vertically %2%)</translation>
    </message>
    <message>
        <source>指示灯的参考取自被遮挡的画面，监视照常进行；建议右键画面选“重新标定”，重新取得参考</source>
        <extracomment>The picture is usable again, but the lamps&apos; reference was read while the lens was covered.</extracomment>
        <translation>The lamps&apos; reference was taken while the lens was covered. Monitoring goes on; a new reference is wise: right-click the picture and choose “Recalibrate”</translation>
    </message>
    <message>
        <source>指示灯的参考取自过亮的画面，监视照常进行；建议右键画面选“重新标定”，重新取得参考</source>
        <extracomment>The picture is usable again, but the lamps&apos; reference was read while the picture was washed out by light.</extracomment>
        <translation>The lamps&apos; reference was taken from a washed-out picture. Monitoring goes on; a new reference is wise: right-click the picture and choose “Recalibrate”</translation>
    </message>
    <message>
        <source>画面中看不到颜色（摄像头可能处于黑白/夜视模式），无法分辨指示灯的颜色；这不算画面失效，监视照常进行</source>
        <extracomment>The camera&apos;s picture holds no colour at the start (e.g. its black-and-white night mode): not blind, but lamp colours may not be told apart.</extracomment>
        <translation>The picture shows no colour (the camera may be in black-and-white/night mode), so lamp colours cannot be told apart; the camera is not blind, and monitoring goes on</translation>
    </message>
</context>
<context>
    <name>MqttProbe</name>
    <message>
        <source>已连接</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>登录被拒绝</source>
        <translation>Login refused</translation>
    </message>
    <message>
        <source>证书错误</source>
        <translation>Certificate error</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No answer</translation>
    </message>
    <message>
        <source>%1 秒内没有应答</source>
        <translation>No answer within %1 seconds</translation>
    </message>
</context>
<context>
    <name>MqttPublisher</name>
    <message>
        <source>已连接，但%1</source>
        <translation>connected, but %1</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>connected</translation>
    </message>
    <message>
        <source>%1，正在重试（自 %2）</source>
        <translation>%1, retrying (since %2)</translation>
    </message>
    <message>
        <source>正在连接（自 %1）</source>
        <translation>connecting (since %1)</translation>
    </message>
    <message>
        <source>MQTT %1，%2 条事件待发送</source>
        <translation>MQTT %1, %2 events waiting to be sent</translation>
    </message>
    <message>
        <source>；事件无法保存到磁盘，断电会丢失</source>
        <translation>; events cannot be saved to the disk and would be lost in a power cut</translation>
    </message>
    <message>
        <source>程序会在后台继续重试，监视、报警声音和记录不受影响。</source>
        <translation>The program keeps retrying in the background; monitoring, the alarm sound and the journal are not affected.</translation>
    </message>
    <message>
        <source>连接中断（%1）</source>
        <translation>connection lost (%1)</translation>
    </message>
    <message>
        <source>无法连接（%1）</source>
        <translation>cannot connect (%1)</translation>
    </message>
    <message>
        <source>无法连接到 MQTT 服务器 %1（%2）。请检查设置中的服务器地址和端口，以及服务器是否在运行。</source>
        <translation>Cannot connect to the MQTT server %1 (%2). Check the server address and port in the settings, and that the server is running.</translation>
    </message>
    <message>
        <source>服务器拒绝了登录</source>
        <translation>the server refused the login</translation>
    </message>
    <message>
        <source>MQTT 服务器 %1 拒绝了登录：用户名或密码不正确，或没有权限。请检查设置中的用户名和密码。</source>
        <translation>The MQTT server %1 refused the login: the user name or password is wrong, or not permitted. Check the user name and password in the settings.</translation>
    </message>
    <message>
        <source>服务器的证书未通过验证</source>
        <translation>the server&apos;s certificate was not verified</translation>
    </message>
    <message>
        <source>无法与 MQTT 服务器 %1 建立加密连接：服务器的证书未能通过验证。请检查设置中的 CA 文件和服务器地址。</source>
        <translation>Cannot make an encrypted connection to the MQTT server %1: the server&apos;s certificate could not be verified. Check the CA file and the server address in the settings.</translation>
    </message>
    <message>
        <source>CA 文件无法使用（%1）</source>
        <translation>the CA file cannot be used (%1)</translation>
    </message>
    <message>
        <source>无法使用 MQTT 的 CA 文件 “%1”（%2）。请检查设置中的 CA 文件。</source>
        <translation>Cannot use the MQTT CA file “%1” (%2). Check the CA file in the settings.</translation>
    </message>
    <message>
        <source>另一个站点使用相同的客户端标识</source>
        <translation>another station uses the same client ID</translation>
    </message>
    <message>
        <source>MQTT 服务器 %1 反复断开本站点“%2”的连接：另一台计算机很可能以相同的站点名称连接着同一服务器（例如复制的电脑或复制的设置文件，客户端标识 %3），两者会不断互相挤下线。请在其中一台的设置中改用另一个站点名称。</source>
        <translation>The MQTT server %1 keeps disconnecting this station “%2”: another computer is most likely connected to the same server under the same station name (for example a cloned computer or a copied settings file; client ID %3), and the two keep pushing each other off. Give one of them another station name in its settings.</translation>
    </message>
    <message>
        <source>事件无法保存到磁盘</source>
        <translation>events cannot be saved to the disk</translation>
    </message>
    <message>
        <source>事件已无法保存到磁盘（%1）。事件仍会发送到 MQTT 服务器，但在服务器确认收到之前只保存在内存中：如果此时断电或程序退出，这些事件就会丢失。请检查磁盘是否已满，以及该文件夹是否可写。磁盘恢复后会自动继续保存，无需重新启动程序。</source>
        <translation>Events can no longer be saved to the disk (%1). They are still sent to the MQTT server, but until the server confirms them they are kept in memory only: a power cut or the program ending meanwhile loses them. Check whether the disk is full and whether the folder is writable. Saving resumes by itself once the disk is usable again; there is no need to restart the program.</translation>
    </message>
    <message>
        <source>用户名或密码无法使用（%1）</source>
        <translation>the user name or password cannot be used (%1)</translation>
    </message>
    <message>
        <source>MQTT 的用户名或密码无法使用（%1）：用户名不能含有 MQTT 不允许的字符，用户名和密码都不能超过 65535 字节。请在设置中改正用户名和密码。</source>
        <translation>The MQTT user name or password cannot be used (%1): the user name must not contain characters MQTT does not allow, and neither may be longer than 65535 bytes. Correct the user name and password in the settings.</translation>
    </message>
    <message>
        <source>主题 %1 的消息无法发布（%2）</source>
        <translation>messages to topic %1 cannot be published (%2)</translation>
    </message>
    <message>
        <source>MQTT 主题 “%1” 的消息无法发布（%2），服务器收不到它们。请检查设置中的站点名称和主题前缀。</source>
        <translation>Messages to the MQTT topic “%1” cannot be published (%2); the server does not get them. Check the station name and the topic prefix in the settings.</translation>
    </message>
    <message>
        <source>服务器拒绝了主题 %1 的消息（%2）</source>
        <translation>the server refused the messages on topic %1 (%2)</translation>
    </message>
    <message>
        <source>MQTT 服务器 %1 拒绝了主题 “%2” 的消息（%3）：本站点的登录没有向该主题发布的权限。被拒绝的事件留在待发送队列中，下次连接时再发送。请检查服务器的访问控制列表（ACL）。</source>
        <translation>The MQTT server %1 refused the messages on topic “%2” (%3): this station&apos;s login may not publish on that topic. Refused events stay waiting and are sent again on the next connection. Check the server&apos;s access control list (ACL).</translation>
    </message>
</context>
<context>
    <name>PictureMenu</name>
    <message>
        <source>打开故障记录</source>
        <translation>Open the fault journal</translation>
    </message>
    <message>
        <source>故障统计…</source>
        <translation>Downtime statistics…</translation>
    </message>
    <message>
        <source>试验报警</source>
        <translation>Test alarm</translation>
    </message>
    <message>
        <source>设置…</source>
        <translation>Settings…</translation>
    </message>
    <message>
        <source>指示灯区域已保存，将在下次开始监视时生效。</source>
        <translation>The lamp regions are saved; they take effect the next time monitoring starts.</translation>
    </message>
    <message>
        <source>标定指示灯位置…</source>
        <translation>Mark the lamp positions…</translation>
    </message>
    <message>
        <source>画面上还没有图像：请先选择摄像头和拍摄规格，待画面出现后再标定指示灯位置。</source>
        <translation>There is no picture yet: choose a camera and a format first, and mark the lamp positions once the picture shows.</translation>
    </message>
    <message>
        <source>重新标定</source>
        <translation>Recalibrate</translation>
    </message>
    <message>
        <source>已重新取得参考画面。摄像头如被移动过，指示灯的位置也会变：是否重新标定指示灯位置？</source>
        <translation>A new reference picture was taken. If the camera was moved, the lamps have moved too: mark the lamp positions again?</translation>
    </message>
    <message>
        <source>自动寻找指示灯…</source>
        <translation>Find the lamps automatically…</translation>
    </message>
    <message>
        <source>画面上还没有图像：请先选择摄像头和拍摄规格，待画面出现后再寻找指示灯。</source>
        <translation>There is no picture yet: choose a camera and a format first, and look for the lamps once the picture shows.</translation>
    </message>
    <message>
        <source>正在观察画面，寻找亮着或闪烁的指示灯…（约 %1 秒）</source>
        <translation>Watching the picture for lamps that are on or blinking… (about %1 seconds)</translation>
    </message>
    <message>
        <source>没有找到亮着或闪烁的指示灯。一直不亮的灯无法自动找到，请在灯亮时再试，或用“标定指示灯位置…”手工标定。</source>
        <translation>No lamp that is on or blinking was found. A lamp that stays off cannot be found automatically: try again while the lamp is on, or mark it by hand with “Mark the lamp positions…”.</translation>
    </message>
</context>
<context>
    <name>RegionJudge</name>
    <message>
        <source>%1的区域尚未标定，或设置值不是“x,y,宽,高”四个数。</source>
        <translation>%1: the region is not marked yet, or its setting is not the four numbers “x,y,width,height”.</translation>
    </message>
    <message>
        <source>%1的区域大小为零（%2）。</source>
        <translation>%1: the region has zero size (%2).</translation>
    </message>
    <message>
        <source>%1的区域超出画面（%2）：区域须完全在画面之内，各值为画面宽高的比例（0 到 1）。</source>
        <translation>%1: the region lies outside the picture (%2): a region must be wholly inside the picture, each value a fraction of the picture&apos;s width or height (0 to 1).</translation>
    </message>
    <message>
        <source>第 %1 个灯（%2）</source>
        <translation>Lamp %1 (%2)</translation>
    </message>
</context>
<context>
    <name>RegionMarking</name>
    <message>
        <source>指示灯区域的设置无法使用：
%1
程序按整幅画面监视。请在画面上点右键，选“标定指示灯位置…”重新标定。</source>
        <translation>The lamp region settings cannot be used:
%1
The program watches the whole picture. Right-click the picture and choose “Mark the lamp positions…” to mark them again.</translation>
    </message>
</context>
<context>
    <name>RegionOverlay</name>
    <message>
        <source>请在画面上拖出绿灯所在的区域（Esc 取消）</source>
        <translation>Drag out the area of the green lamp on the picture (Esc cancels)</translation>
    </message>
    <message>
        <source>请在画面上拖出红灯所在的区域（Esc 取消）</source>
        <translation>Drag out the area of the red lamp on the picture (Esc cancels)</translation>
    </message>
    <message>
        <source>区域大小为零或不在画面之内，请重新拖动。</source>
        <translation>The area has zero size or is not inside the picture; drag again.</translation>
    </message>
    <message>
        <source>还没有标定任何灯。</source>
        <translation>No lamp is marked yet.</translation>
    </message>
    <message>
        <source>下一个灯是%1（按 %2 键）</source>
        <translation>The next lamp is %1 (key %2)</translation>
    </message>
    <message>
        <source>撤销上一个</source>
        <translation>Undo last</translation>
    </message>
    <message>
        <source>删除最后标定的灯（Backspace）；右键点灯框可删除任意一个灯</source>
        <translation>Remove the last marked lamp (Backspace); right-click a lamp&apos;s frame to remove any lamp</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>保存标定的灯（Enter）</source>
        <translation>Save the marked lamps (Enter)</translation>
    </message>
    <message>
        <source>请拖出第 %1 个灯（%2）的区域；标完后点“完成”，右键点灯框可删除（Esc 取消）</source>
        <translation>Drag out the area of lamp %1 (%2); click “Done” when finished, right-click a lamp&apos;s frame to remove it (Esc cancels)</translation>
    </message>
    <message>
        <source>找到 %1 个灯：拖动灯框可移动，右键点灯框可删除，在别处拖动可再加一个灯（%2）；点“完成”保存（Esc 取消，不保存）</source>
        <translation>Lamps found: %1. Drag a lamp&apos;s frame to move it, right-click it to remove it, drag elsewhere to add another lamp (%2); click “Done” to save (Esc cancels without saving)</translation>
    </message>
</context>
<context>
    <name>ReportCommand</name>
    <message>
        <source>lampwatch：%1</source>
        <extracomment>A line on the terminal: the program&apos;s name, then the message.</extracomment>
        <translation>lampwatch: %1</translation>
    </message>
    <message>
        <source>开始日期 %1 晚于结束日期 %2</source>
        <translation>The start date %1 is later than the end date %2</translation>
    </message>
    <message>
        <source>没有名为 “%1” 的机器；已知的机器：%2</source>
        <translation>There is no machine named “%1”; the known machines: %2</translation>
    </message>
    <message>
        <source>跳过了故障记录中 %1 行不完整或无法识别的记录</source>
        <translation>Skipped %1 incomplete or unrecognised lines of the fault journal</translation>
    </message>
    <message>
        <source>故障记录中有 %1 行的时间晚于现在（时钟曾调错），已跳过</source>
        <translation>%1 lines of the fault journal have a time later than now (the clock was set wrong); they were skipped</translation>
    </message>
    <message>
        <source>故障记录中有 %1 行的时间晚于其后一行（时钟曾调错），已按其后一行的时间计</source>
        <translation>%1 lines of the fault journal have a time later than the line after them (the clock was set wrong); they were counted at the time of the next line</translation>
    </message>
</context>
<context>
    <name>Resume</name>
    <message>
        <source>第 %1 项：%2</source>
        <translation>Entry %1: %2</translation>
    </message>
    <message>
        <source>上次使用的摄像头 “%1” 无法与以下摄像头区分，未能自动开始监视，请在摄像头列表中选择要使用的一个：
%2</source>
        <translation>The camera used last time, “%1”, cannot be told apart from the cameras below, so monitoring did not start by itself. Choose the one to use in the camera list:
%2</translation>
    </message>
    <message>
        <source>未找到上次使用的摄像头 “%1”，接入后将自动开始监视</source>
        <translation>The camera used last time, “%1”, was not found; monitoring starts by itself once it is connected</translation>
    </message>
    <message>
        <source>上次没有为摄像头 “%1” 选择拍摄规格，未能自动开始监视</source>
        <translation>No format was chosen for camera “%1” last time, so monitoring did not start by itself</translation>
    </message>
    <message>
        <source>摄像头 “%1” 没有上次的拍摄规格 “%2”，未能自动开始监视，请重新选择</source>
        <translation>Camera “%1” no longer has last time&apos;s format “%2”, so monitoring did not start by itself; choose again</translation>
    </message>
    <message>
        <source>摄像头 “%1” 在 %2 秒内没有画面，未能自动开始监视</source>
        <translation>Camera “%1” gave no picture within %2 seconds, so monitoring did not start by itself</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>%1/size 的值 “%2” 不是灯的个数。</source>
        <translation>The value “%2” of %1/size is not a number of lamps.</translation>
    </message>
    <message>
        <source>设置了 %1 个灯，最多只能有 %2 个：第 %3 个及以后的灯未使用。</source>
        <translation>%1 lamps are set but at most %2 are allowed: lamp %3 and the ones after it are not used.</translation>
    </message>
    <message>
        <source>第 %1 个灯没有设置颜色（%2/%1/colour），这个灯未使用。</source>
        <translation>Lamp %1 has no colour set (%2/%1/colour); this lamp is not used.</translation>
    </message>
    <message>
        <source>第 %1 个灯的颜色 “%2” 无法识别（可写 red、amber 或 yellow、green、blue、white），这个灯未使用。</source>
        <translation>The colour “%2” of lamp %1 is not known (write red, amber or yellow, green, blue, white); this lamp is not used.</translation>
    </message>
    <message>
        <source>%1这个灯未使用。</source>
        <extracomment>A lamp&apos;s region cannot be used: the reason, then what becomes of the lamp.</extracomment>
        <translation>%1 This lamp is not used.</translation>
    </message>
    <message>
        <source>%1的含义 “%2” 无法识别（可写 fault、warning、running、attention、info），按颜色取 “%3”。</source>
        <translation>The meaning “%2” of %1 is not known (write fault, warning, running, attention, info); “%3” is taken from its colour.</translation>
    </message>
    <message>
        <source>没有可用的灯：程序按 %1/green 和 %1/red 的绿灯、红灯区域判断。</source>
        <translation>No lamp can be used: the program judges by the green and red lamp regions %1/green and %1/red.</translation>
    </message>
    <message>
        <source>这不是一个普通文件</source>
        <translation>this is not a regular file</translation>
    </message>
    <message>
        <source>machines/size 的值 “%1” 不是机器的台数：按 camera/、regions/ 和 lamps/ 的设置监视一台机器。</source>
        <translation>The value “%1” of machines/size is not a number of machines: one machine is watched as set in camera/, regions/ and lamps/.</translation>
    </message>
    <message>
        <source>文件中有 machines/ 下的机器设置，却没有 machines/size：这些设置未使用，按 camera/、regions/ 和 lamps/ 的设置监视一台机器。</source>
        <translation>The file has machine settings under machines/ but no machines/size: they are not used, and one machine is watched as set in camera/, regions/ and lamps/.</translation>
    </message>
    <message>
        <source>machines/size 为 %1，文件中的机器设置却是第 %2 台（共 %3 台）：按文件中的这些机器设置监视。</source>
        <translation>machines/size is %1, but the file holds settings up to machine %2 (%3 machines in all): the machines as set in the file are watched.</translation>
    </message>
    <message>
        <source>%1的摄像头地址中写有用户名和密码：已改存到 %2camera/username 和 %2camera/password，地址改为 “%3”。</source>
        <translation>The camera address of %1 held a user name and password: they are now kept in %2camera/username and %2camera/password, and the address is “%3”.</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <extracomment>A machine&apos;s name, then what is wrong with its lamps.</extracomment>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>区域 %1 超出画面（各值为画面宽高的比例，须在 0 到 1 之间）</source>
        <translation>The region %1 lies outside the picture (each value is a fraction of the picture&apos;s width or height, between 0 and 1)</translation>
    </message>
    <message>
        <source>无法读取设置文件 “%1”：%2。程序使用默认设置。</source>
        <translation>Cannot read the settings file “%1”: %2. The program uses the default settings.</translation>
    </message>
    <message>
        <source>无法读取设置文件 “%1”：%2</source>
        <translation>Cannot read the settings file “%1”: %2</translation>
    </message>
    <message>
        <source>设置文件 “%1” 格式有误，无法读取</source>
        <translation>The settings file “%1” is malformed and cannot be read</translation>
    </message>
    <message>
        <source>%1。程序使用默认设置，没有改动这个文件。</source>
        <translation>%1. The program uses the default settings and did not change this file.</translation>
    </message>
    <message>
        <source>%1，也无法把它移到一旁保存。程序使用默认设置，不会覆盖这个文件。</source>
        <translation>%1, and it could not be moved aside either. The program uses the default settings and will not overwrite this file.</translation>
    </message>
    <message>
        <source>%1。原文件已移到 “%2” 保存。程序使用默认设置。</source>
        <translation>%1. The file was moved aside to “%2”. The program uses the default settings.</translation>
    </message>
    <message>
        <source>设置文件 “%1” 中的指示灯设置有误：
%2</source>
        <translation>The lamp settings in the settings file “%1” have problems:
%2</translation>
    </message>
    <message>
        <source>设置文件 “%1” 中的机器设置：
%2</source>
        <translation>The machine settings in the settings file “%1”:
%2</translation>
    </message>
    <message>
        <source>无法创建设置文件夹 “%1”。</source>
        <translation>Cannot create the settings folder “%1”.</translation>
    </message>
    <message>
        <source>设置文件 “%1” 无法读取，也无法移到一旁保存：设置没有写入，以免覆盖它。</source>
        <translation>The settings file “%1” cannot be read and cannot be moved aside: the settings were not written, so as not to overwrite it.</translation>
    </message>
    <message>
        <source>无法写入设置文件 “%1”：%2。</source>
        <translation>Cannot write the settings file “%1”: %2.</translation>
    </message>
    <message>
        <source>无法写入设置文件 “%1”。</source>
        <translation>Cannot write the settings file “%1”.</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>拍摄规格：</source>
        <translation>Format:</translation>
    </message>
    <message>
        <source>等待首个画面：</source>
        <translation>Wait for the first picture:</translation>
    </message>
    <message>
        <source> 秒</source>
        <translation> s</translation>
    </message>
    <message>
        <source>启动时选择上次的摄像头并开始监视</source>
        <translation>At start, choose the last camera and start monitoring</translation>
    </message>
    <message>
        <source>桌面</source>
        <translation>Desktop</translation>
    </message>
    <message>
        <source>登录时自动启动（隐藏在通知区域）</source>
        <translation>Start automatically at login (hidden in the notification area)</translation>
    </message>
    <message>
        <source>故障、预警、呼叫及其解除时显示桌面通知</source>
        <translation>Show a desktop notification for faults, warnings, calls and their clearing</translation>
    </message>
    <message>
        <source>故障记录</source>
        <translation>Fault journal</translation>
    </message>
    <message>
        <source>记录文件夹：</source>
        <translation>Journal folder:</translation>
    </message>
    <message>
        <source>留空：~/.local/share/lampwatch/journal</source>
        <translation>Empty: ~/.local/share/lampwatch/journal</translation>
    </message>
    <message>
        <source>按指示灯区域判断</source>
        <translation>Judge by lamp regions</translation>
    </message>
    <message>
        <source>变化比例：</source>
        <translation>Change ratio:</translation>
    </message>
    <message>
        <source> %</source>
        <translation> %</translation>
    </message>
    <message>
        <source>连续次数：</source>
        <translation>Consecutive times:</translation>
    </message>
    <message>
        <source>MQTT</source>
        <translation>MQTT</translation>
    </message>
    <message>
        <source>发布到 MQTT 服务器</source>
        <translation>Publish to an MQTT server</translation>
    </message>
    <message>
        <source>服务器：</source>
        <translation>Server:</translation>
    </message>
    <message>
        <source>端口：</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>使用 TLS 加密</source>
        <translation>Use TLS encryption</translation>
    </message>
    <message>
        <source>CA 证书文件：</source>
        <translation>CA certificate file:</translation>
    </message>
    <message>
        <source>留空：系统证书</source>
        <translation>Empty: the system&apos;s certificates</translation>
    </message>
    <message>
        <source>用户名：</source>
        <translation>User name:</translation>
    </message>
    <message>
        <source>密码：</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>站点名称：</source>
        <translation>Station name:</translation>
    </message>
    <message>
        <source>留空：计算机名</source>
        <translation>Empty: the computer&apos;s name</translation>
    </message>
    <message>
        <source>主题前缀：</source>
        <translation>Topic prefix:</translation>
    </message>
    <message>
        <source>Home Assistant 自动发现</source>
        <translation>Home Assistant discovery</translation>
    </message>
    <message>
        <source>状态：</source>
        <translation>Status:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>机器</source>
        <translation>Machines</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>选择本机摄像头，或输入 rtsp://主机:端口/路径</source>
        <translation>Choose a camera of this computer, or enter rtsp://host:port/path</translation>
    </message>
    <message>
        <source>摄像头：</source>
        <translation>Camera:</translation>
    </message>
    <message>
        <source>机器 %1</source>
        <translation>Machine %1</translation>
    </message>
    <message>
        <source>一个工位最多监视 %1 台机器，现有 %2 台：请删除多余的机器。</source>
        <translation>A station watches at most %1 machines and there are %2: remove the extra machines.</translation>
    </message>
    <message>
        <source>第 %1 台机器没有名称：请为它输入名称。</source>
        <translation>Machine %1 has no name: enter a name for it.</translation>
    </message>
    <message>
        <source>第 %1 台和第 %2 台机器都叫 “%3”：每台机器的名称必须不同。</source>
        <translation>Machines %1 and %2 are both called “%3”: every machine needs a name of its own.</translation>
    </message>
    <message>
        <source>未发布</source>
        <translation>Not publishing</translation>
    </message>
    <message>
        <source>超出范围（0 或范围 %1–%2）</source>
        <translation>Out of range (0 or %1–%2)</translation>
    </message>
    <message>
        <source>超出范围（范围 %1–%2）</source>
        <translation>Out of range (%1–%2)</translation>
    </message>
    <message>
        <source>机器与摄像头</source>
        <translation>Machines and cameras</translation>
    </message>
    <message>
        <source>本机摄像头（没有机器时监视的摄像头）</source>
        <translation>Local camera (watched when there are no machines)</translation>
    </message>
    <message>
        <source>先接好摄像头：这里列出本机现有的摄像头，以名称、序列号和接口区分。记住的摄像头没有接上时标为“未连接”。</source>
        <translation>Connect the camera first: this lists the cameras of this computer, told apart by name, serial number and port. A remembered camera that is not plugged in is marked “not connected”.</translation>
    </message>
    <message>
        <source>先选择摄像头，再从它支持的拍摄规格中选择；“摄像头默认”由摄像头自己决定。</source>
        <translation>Choose the camera first, then one of the formats it supports; with “Camera default” the camera decides.</translation>
    </message>
    <message>
        <source>高级（标识）：</source>
        <translation>Advanced (ID):</translation>
    </message>
    <message>
        <source>先接好摄像头：这里列出本机现有的摄像头，以名称、序列号和接口区分；IP 摄像头则输入它的 rtsp:// 地址。</source>
        <translation>Connect the camera first: this lists the cameras of this computer, told apart by name, serial number and port; for an IP camera, enter its rtsp:// address.</translation>
    </message>
    <message>
        <source>指示灯区域在画面上标定。没有机器时监视上面的本机摄像头。</source>
        <translation>Lamp regions are marked on the picture. Without machines, the local camera above is watched.</translation>
    </message>
    <message>
        <source>监测与指示灯</source>
        <translation>Monitoring and lamps</translation>
    </message>
    <message>
        <source>摄像头被碰歪时指示灯区域随之移动（最多画面宽度的 10%）</source>
        <translation>Move the lamp regions along when the camera is knocked aside (by up to 10% of the picture width)</translation>
    </message>
    <message>
        <source>指示灯的位置在画面上标定：在画面上点右键，选择标定指示灯。</source>
        <translation>The lamp positions are marked on the picture: right-click the picture and choose “Mark the lamp positions…”.</translation>
    </message>
    <message>
        <source>报警</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>报警须有人确认（确认前一直显示）</source>
        <translation>Alarms must be acknowledged (shown until acknowledged)</translation>
    </message>
    <message>
        <source>未确认时重复响铃间隔：</source>
        <translation>Repeat the sound while unacknowledged, every:</translation>
    </message>
    <message>
        <source>不重复</source>
        <translation>Never</translation>
    </message>
    <message>
        <source>暂缓报警最长：</source>
        <translation>Longest shelve:</translation>
    </message>
    <message>
        <source> 分钟</source>
        <translation> min</translation>
    </message>
    <message>
        <source>每次故障、预警和呼叫时保存一张画面</source>
        <translation>Save a picture at every fault, warning and call</translation>
    </message>
    <message>
        <source>画面保留：</source>
        <translation>Keep pictures for:</translation>
    </message>
    <message>
        <source> 天</source>
        <translation> days</translation>
    </message>
    <message>
        <source>画面最多占用：</source>
        <translation>Pictures take at most:</translation>
    </message>
    <message>
        <source> MB</source>
        <translation> MB</translation>
    </message>
    <message>
        <source>接受经 MQTT 发来的报警命令（确认等）</source>
        <translation>Accept alarm commands sent over MQTT (acknowledge etc.)</translation>
    </message>
    <message>
        <source>也接受远程暂缓报警（会让报警声停止）</source>
        <translation>Also accept remote shelving of alarms (this stops the alarm sound)</translation>
    </message>
    <message>
        <source>测试连接</source>
        <translation>Test connection</translation>
    </message>
    <message>
        <source>先填好服务器、端口、TLS 和登录信息，再点此按钮：用这些值试连一次（不必先保存，也不影响正在进行的发布）。</source>
        <translation>Fill in the server, port, TLS and login first, then click this button: it tries to connect once with these values (no need to save first, and publishing in progress is not affected).</translation>
    </message>
    <message>
        <source>跟随系统（英文系统用英文，其他用中文）</source>
        <translation>Follow the system (English on an English system, otherwise Chinese)</translation>
    </message>
    <message>
        <source>界面语言：</source>
        <translation>Interface language:</translation>
    </message>
    <message>
        <source>正在连接…</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>（未选择）</source>
        <translation>(none chosen)</translation>
    </message>
    <message>
        <source>%1（未连接）</source>
        <extracomment>A remembered camera that is not plugged in now.</extracomment>
        <translation>%1 (not connected)</translation>
    </message>
    <message>
        <source>摄像头默认</source>
        <translation>Camera default</translation>
    </message>
    <message>
        <source>%1（摄像头未列出）</source>
        <extracomment>A remembered format that the camera chosen does not list.</extracomment>
        <translation>%1 (not listed by the camera)</translation>
    </message>
    <message>
        <source>第 %1 台机器 “%2” 的摄像头地址无法使用：</source>
        <extracomment>The machine&apos;s number and name; the reason follows.</extracomment>
        <translation>The camera address of machine %1 “%2” cannot be used: </translation>
    </message>
</context>
<context>
    <name>StackLamp</name>
    <message>
        <source>红灯</source>
        <translation>Red lamp</translation>
    </message>
    <message>
        <source>黄灯</source>
        <translation>Amber lamp</translation>
    </message>
    <message>
        <source>绿灯</source>
        <translation>Green lamp</translation>
    </message>
    <message>
        <source>蓝灯</source>
        <translation>Blue lamp</translation>
    </message>
    <message>
        <source>白灯</source>
        <translation>White lamp</translation>
    </message>
</context>
<context>
    <name>StartOptions</name>
    <message>
        <source>未知的选项 “%1%2”</source>
        <translation>Unknown option “%1%2”</translation>
    </message>
    <message>
        <source>选项 “--machine” 后面缺少机器名称</source>
        <translation>The option “--machine” needs a machine name after it</translation>
    </message>
    <message>
        <source>选项 “%1” 后面缺少日期（YYYY-MM-DD）</source>
        <translation>The option “%1” needs a date (YYYY-MM-DD) after it</translation>
    </message>
    <message>
        <source>多余的参数 “%1”</source>
        <translation>Unexpected argument “%1”</translation>
    </message>
    <message>
        <source>“%1” 不是有效的日期：请写成 YYYY-MM-DD，例如 2026-12-16</source>
        <translation>“%1” is not a valid date: write it as YYYY-MM-DD, for example 2026-12-16</translation>
    </message>
    <message>
        <source>开始日期 %1 晚于结束日期 %2</source>
        <translation>The start date %1 is later than the end date %2</translation>
    </message>
    <message>
        <source>lampwatch：%1</source>
        <extracomment>A wrong command line: the reason, before the usage.</extracomment>
        <translation>lampwatch: %1</translation>
    </message>
    <message>
        <source>选项 “--find-lamps” 后面缺少摄像头</source>
        <translation>The option “--find-lamps” needs a camera after it</translation>
    </message>
    <message>
        <source>选项 “--format” 后面缺少拍摄规格</source>
        <translation>The option “--format” needs a format after it</translation>
    </message>
    <message>
        <source>选项 “--seconds” 后面缺少秒数</source>
        <translation>The option “--seconds” needs a number of seconds after it</translation>
    </message>
    <message>
        <source>--find-lamps 和 --report 不能一起使用</source>
        <translation>--find-lamps and --report cannot be used together</translation>
    </message>
    <message>
        <source>--format 和 --seconds 只能与 --find-lamps 一起使用</source>
        <translation>--format and --seconds can only be used with --find-lamps</translation>
    </message>
    <message>
        <source>“%1” 不是有效的秒数：请写 %2 到 %3 之间的整数</source>
        <translation>“%1” is not a valid number of seconds: write a whole number from %2 to %3</translation>
    </message>
    <message>
        <source>用法：lampwatch [选项]
Korvanta设备故障监测报警系统：通过摄像头监视设备指示灯，故障时报警。

选项：
  --resume             选择记住的摄像头和拍摄规格并开始监视（本次运行如同 monitor/resume=true）
  --minimized          启动时隐藏在通知区域（桌面没有通知区域时最小化）
  --report             不打开窗口和摄像头，打印故障统计表（每天一行，最后一行为合计）后退出
  --from &lt;YYYY-MM-DD&gt;  统计的第一天（与 --report 一起使用；默认：结束日期前 6 天）
  --to &lt;YYYY-MM-DD&gt;    统计的最后一天（与 --report 一起使用；默认：今天）
  --csv                以 CSV 格式打印统计表，第一行为表头（与 --report 一起使用）
  --machine &lt;名称&gt;     只打印这台机器的统计表（与 --report 一起使用）；设置了多台机器时，
                       不加此选项则每台机器各打印一张表，最后一张（all）为全部机器
  --find-lamps &lt;摄像头&gt; 不打开窗口，观察摄像头几秒钟，找出画面中亮着或闪烁的指示灯，
                       每找到一盏灯打印一行 JSON，例如
                       {&quot;colour&quot;:&quot;amber&quot;,&quot;region&quot;:&quot;0.46,0.3,0.08,0.08&quot;,&quot;blinking&quot;:false,&quot;confidence&quot;:0.91}
                       摄像头可写列出的名称、设置文件中记住的摄像头标识或 rtsp:// 地址；
                       不带用户名和密码的地址使用设置中同一摄像头所属机器保存的登录信息；
                       一直不亮的灯无法找到
  --find-lamps --machine &lt;名称&gt;
                       观察这台机器的摄像头，用设置中保存的登录信息和拍摄规格
                       （密码不必写在命令行上：命令行所有用户都能看到）
  --format &lt;规格&gt;      按列出的文字选择拍摄规格（与 --find-lamps 一起使用；默认：最大的未压缩规格）
  --seconds &lt;秒&gt;       观察多少秒（与 --find-lamps 一起使用；1 到 120，默认 5）
  -h, --help           显示本帮助后退出
  -v, --version        显示版本后退出

Qt 的选项（如 -platform offscreen）照常可用。
退出码：0 成功（--find-lamps 没有找到指示灯时也是 0，什么都不打印）；
        2 命令行有误、日期无效、机器名称未知、无法读取故障记录或找不到摄像头；
        3 摄像头正被占用、出错或在 camera/start_timeout 秒内没有送来画面（--find-lamps）。
</source>
        <translation>Usage: lampwatch [options]
Korvanta Machine Fault Monitor: watches a machine&apos;s indicator lamps through a camera and sounds an alarm on a fault.

Options:
  --resume             choose the remembered camera and format and start monitoring (this run as with monitor/resume=true)
  --minimized          start hidden in the notification area (minimized when the desktop has none)
  --report             print the downtime table (one line a day, the last line the total) without opening the window or a camera, then exit
  --from &lt;YYYY-MM-DD&gt;  the table&apos;s first day (with --report; default: 6 days before the last day)
  --to &lt;YYYY-MM-DD&gt;    the table&apos;s last day (with --report; default: today)
  --csv                print the table as CSV, with a header line first (with --report)
  --machine &lt;name&gt;     print only this machine&apos;s table (with --report); when several machines are set,
                       without this option each machine&apos;s table is printed, the last one (all) for all machines
  --find-lamps &lt;camera&gt;
                       watch the camera for a few seconds without opening the window, find the lamps that are on or blinking,
                       and print one line of JSON for each lamp found, for example
                       {&quot;colour&quot;:&quot;amber&quot;,&quot;region&quot;:&quot;0.46,0.3,0.08,0.08&quot;,&quot;blinking&quot;:false,&quot;confidence&quot;:0.91}
                       the camera can be a listed name, a camera ID remembered in the settings file or an rtsp:// address;
                       an address without a user name and password uses the login stored with the machine of the same camera;
                       a lamp that stays off cannot be found
  --find-lamps --machine &lt;name&gt;
                       watch this machine&apos;s camera, with the login and format stored in the settings
                       (no password on the command line, which every user can read)
  --format &lt;format&gt;    choose the format by its listed text (with --find-lamps; default: the largest uncompressed format)
  --seconds &lt;seconds&gt;  how many seconds to watch (with --find-lamps; 1 to 120, default 5)
  -h, --help           show this help and exit
  -v, --version        show the version and exit

Qt&apos;s options (such as -platform offscreen) work as usual.
Exit code: 0 success (also when --find-lamps finds no lamp; then nothing is printed);
           2 a wrong command line, an invalid date, an unknown machine name, an unreadable fault journal or a camera not found;
           3 the camera is in use, fails, or sends no picture within camera/start_timeout seconds (--find-lamps).
</translation>
    </message>
    <message>
        <source>--from、--to 和 --csv 只能与 --report 一起使用</source>
        <translation>--from, --to and --csv can only be used with --report</translation>
    </message>
    <message>
        <source>--machine 只能与 --report 或 --find-lamps 一起使用</source>
        <translation>--machine can only be used with --report or --find-lamps</translation>
    </message>
    <message>
        <source>--find-lamps 后面的摄像头和 --machine 只能给一个：--machine 观察这台机器的摄像头</source>
        <translation>Give either a camera after --find-lamps or --machine, not both: --machine watches that machine&apos;s camera</translation>
    </message>
</context>
<context>
    <name>Station</name>
    <message>
        <source>正在监视设备指示灯</source>
        <translation>Watching the machine&apos;s lamps</translation>
    </message>
    <message>
        <source>无法建立故障记录文件夹 “%1”</source>
        <translation>Cannot create the fault journal folder “%1”</translation>
    </message>
    <message>
        <source>无法打开故障记录文件夹 “%1”：桌面没有可用的文件管理器</source>
        <translation>Cannot open the fault journal folder “%1”: the desktop has no file manager to open it with</translation>
    </message>
</context>
<context>
    <name>TForm_main</name>
    <message>
        <source>本设备监测报警系统由</source>
        <translation>This machine fault monitor</translation>
    </message>
    <message>
        <source>Korvanta软件工作室开发。</source>
        <translation>is made by Korvanta Software Studio.</translation>
    </message>
    <message>
        <source>官方网址：</source>
        <translation>Website:</translation>
    </message>
    <message>
        <source>。用于监视设备是否出现</source>
        <translation>It watches a machine for</translation>
    </message>
    <message>
        <source>故障，一旦监视到故障发</source>
        <translation>faults and sounds the alarm</translation>
    </message>
    <message>
        <source>生开始报警。适合于设备</source>
        <translation>as soon as it sees one. For</translation>
    </message>
    <message>
        <source>仅有绿灯和红灯的提醒，</source>
        <translation>machines with only a green</translation>
    </message>
    <message>
        <source>绿色表示设备运行正常，</source>
        <translation>and a red lamp: green means running normally,</translation>
    </message>
    <message>
        <source>红灯表示出现故障。</source>
        <translation>red means a fault.</translation>
    </message>
    <message>
        <source>Korvanta设备故障监测报警系统</source>
        <translation>Korvanta Machine Fault Monitor</translation>
    </message>
    <message>
        <source>选择摄像头</source>
        <translation>Camera</translation>
    </message>
    <message>
        <source>选拍摄规格</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>开始监视</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>显示窗口</source>
        <translation>Show window</translation>
    </message>
    <message>
        <source>关闭系统</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>发生未知错误</source>
        <translation>An unknown error occurred</translation>
    </message>
    <message>
        <source>是否到Korvanta软件工作室官方网站查看更新软件？</source>
        <translation>Look for an updated version on the Korvanta Software Studio website?</translation>
    </message>
    <message>
        <source>停止监视</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <extracomment>A log line of one of several machines: its name, then what happened.</extracomment>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>设置中已没有机器：程序重新启动后按一台设备监视。</source>
        <translation>There are no machines in the settings any more: after a restart the program watches one machine.</translation>
    </message>
    <message>
        <source>%1：没有画面</source>
        <translation>%1: no picture</translation>
    </message>
    <message>
        <source>%1 台机器故障</source>
        <translation>Machines in fault: %1</translation>
    </message>
    <message>
        <source>机器 %1 共用这个摄像头，更改摄像头或拍摄规格将对它们全部生效。是否继续？</source>
        <translation>Machines %1 share this camera; changing the camera or the format changes it for all of them. Go on?</translation>
    </message>
    <message>
        <source>报警声音无法被听到：没有可用的声音输出设备（电脑没有声卡或扬声器，声音服务 PulseAudio / PipeWire 没有运行，或缺少 GStreamer 的声音输出组件 gstreamer1.0-pulseaudio / gstreamer1.0-alsa）。故障照常记录，窗口照常弹出</source>
        <translation>The alarm sound cannot be heard: there is no sound output device (the computer has no sound card or speakers, the sound service PulseAudio / PipeWire is not running, or GStreamer&apos;s sound output gstreamer1.0-pulseaudio / gstreamer1.0-alsa is missing). Faults are still recorded and the window still comes forward</translation>
    </message>
    <message>
        <source>摄像头已断开</source>
        <translation>Camera disconnected</translation>
    </message>
    <message>
        <source>摄像头已恢复</source>
        <translation>Camera back</translation>
    </message>
</context>
<context>
    <name>Tqovpai</name>
    <message>
        <source>摄像头“%1”已有 %2 秒没有送来画面</source>
        <translation>Camera “%1” has sent no picture for %2 seconds</translation>
    </message>
    <message>
        <source>摄像头“%1”送来的画面已有 %2 秒无法读取</source>
        <translation>The pictures from camera “%1” could not be read for %2 seconds</translation>
    </message>
    <message>
        <source>摄像头“%1”停止工作：%2</source>
        <translation>Camera “%1” stopped working: %2</translation>
    </message>
    <message>
        <source>无法读取画面：%1</source>
        <translation>Cannot read the picture: %1</translation>
    </message>
    <message>
        <source>没有可用的摄像头，请接好摄像头后重新启动程序</source>
        <translation>No camera is available; connect a camera and restart the program</translation>
    </message>
    <message>
        <source>没有编号为 %1 的摄像头（共有 %2 个摄像头）</source>
        <translation>There is no camera number %1 (there are %2 cameras)</translation>
    </message>
    <message>
        <source>摄像头“%1”已不在，可能已被拔出或断开，请检查连接后重新选择</source>
        <translation>Camera “%1” is gone, perhaps unplugged or disconnected; check the connection and choose it again</translation>
    </message>
    <message>
        <source>尚未选定摄像头，请先选择摄像头</source>
        <translation>No camera is chosen yet; choose a camera first</translation>
    </message>
    <message>
        <source>没有编号为 %1 的视频格式（摄像头“%2”共有 %3 种格式）</source>
        <translation>There is no video format number %1 (camera “%2” has %3 formats)</translation>
    </message>
</context>
<context>
    <name>askyesno</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>lampwatch 已在运行（同一设置文件），但没有响应；本次启动结束</source>
        <translation>lampwatch is already running (on the same settings file) but does not answer; this start ends</translation>
    </message>
</context>
</TS>

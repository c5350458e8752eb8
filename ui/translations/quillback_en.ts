<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>qb::KeyErrors</name>
    <message>
        <source>这不是一个自定义按键文件</source>
        <translation>This is not a key bindings file.</translation>
    </message>
    <message>
        <source>错误的文件版本</source>
        <translation>Wrong file version.</translation>
    </message>
    <message>
        <source>按键绑定有一个错</source>
        <translation>The key bindings could not be read.</translation>
    </message>
    <message>
        <source>按键绑定输出错误</source>
        <translation>The key bindings could not be exported.</translation>
    </message>
</context>
<context>
    <name>qb::NumberFormats</name>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>服务器管理员</source>
        <translation>Server admin</translation>
    </message>
    <message>
        <source>锁定</source>
        <translation>Sticky</translation>
    </message>
    <message>
        <source>允许注册</source>
        <translation>May register</translation>
    </message>
    <message>
        <source>已注册</source>
        <translation>Registered</translation>
    </message>
    <message>
        <source>频道管理员</source>
        <translation>Channel admin</translation>
    </message>
    <message>
        <source>自动操作</source>
        <translation>Auto-operator</translation>
    </message>
    <message>
        <source>自动语音</source>
        <translation>Auto-voice</translation>
    </message>
    <message>
        <source>语音</source>
        <translation>Voice</translation>
    </message>
</context>
<context>
    <name>qb::PermissionSet</name>
    <message>
        <source>Webadmin 注册用户</source>
        <translation>Register users in web admin</translation>
    </message>
    <message>
        <source>列出已注册用户</source>
        <translation>List registered users</translation>
    </message>
    <message>
        <source>更换自己的密码</source>
        <translation>Change own password</translation>
    </message>
    <message>
        <source>更换所有用户的密码</source>
        <translation>Change any user&apos;s password</translation>
    </message>
    <message>
        <source>设置权限</source>
        <translation>Set permissions</translation>
    </message>
    <message>
        <source>列出所有服务器</source>
        <translation>List all servers</translation>
    </message>
    <message>
        <source>添加服务器</source>
        <translation>Add servers</translation>
    </message>
    <message>
        <source>删除服务器</source>
        <translation>Delete servers</translation>
    </message>
    <message>
        <source>修改服务器端口</source>
        <translation>Change server port</translation>
    </message>
    <message>
        <source>修改webpost链接</source>
        <translation>Change web post link</translation>
    </message>
    <message>
        <source>编辑服务器名</source>
        <translation>Edit server name</translation>
    </message>
    <message>
        <source>编辑服务器最大用户数</source>
        <translation>Edit server max. players</translation>
    </message>
    <message>
        <source>编辑欢迎信息</source>
        <translation>Edit welcome message</translation>
    </message>
    <message>
        <source>编辑服务器密码</source>
        <translation>Edit server password</translation>
    </message>
    <message>
        <source>编辑服务器类型</source>
        <translation>Edit server type</translation>
    </message>
    <message>
        <source>编辑允许编码器</source>
        <translation>Edit allowed codecs</translation>
    </message>
    <message>
        <source>黑名单 ip</source>
        <translation>Ban IP addresses</translation>
    </message>
    <message>
        <source>在频道中移动用户</source>
        <translation>Move players between channels</translation>
    </message>
    <message>
        <source>停止服务器</source>
        <translation>Stop server</translation>
    </message>
    <message>
        <source>开启服务器</source>
        <translation>Start server</translation>
    </message>
    <message>
        <source>加入注册</source>
        <translation>Join registered channels</translation>
    </message>
    <message>
        <source>创建注册</source>
        <translation>Create registered channels</translation>
    </message>
    <message>
        <source>创建未注册</source>
        <translation>Create unregistered channels</translation>
    </message>
    <message>
        <source>创建子频道</source>
        <translation>Create subchannels</translation>
    </message>
    <message>
        <source>设立有限制的</source>
        <translation>Create moderated channels</translation>
    </message>
    <message>
        <source>删除频道</source>
        <translation>Delete channels</translation>
    </message>
    <message>
        <source>编辑名称</source>
        <translation>Edit name</translation>
    </message>
    <message>
        <source>编辑密码</source>
        <translation>Edit password</translation>
    </message>
    <message>
        <source>编辑主题</source>
        <translation>Edit topic</translation>
    </message>
    <message>
        <source>编辑描述</source>
        <translation>Edit description</translation>
    </message>
    <message>
        <source>编辑排序</source>
        <translation>Edit sort order</translation>
    </message>
    <message>
        <source>编辑最大用户数</source>
        <translation>Edit max. players</translation>
    </message>
    <message>
        <source>编码设置</source>
        <translation>Set codec</translation>
    </message>
    <message>
        <source>加入无需密码</source>
        <translation>Join without password</translation>
    </message>
    <message>
        <source>授权 SA</source>
        <translation>Grant server admin</translation>
    </message>
    <message>
        <source>授权 CA</source>
        <translation>Grant channel admin</translation>
    </message>
    <message>
        <source>授权 auto-OP</source>
        <translation>Grant auto-operator</translation>
    </message>
    <message>
        <source>授权 OP</source>
        <translation>Grant operator</translation>
    </message>
    <message>
        <source>授权 auto-Voice</source>
        <translation>Grant auto-voice</translation>
    </message>
    <message>
        <source>授权 Voice</source>
        <translation>Grant voice</translation>
    </message>
    <message>
        <source>授权允许注册</source>
        <translation>Grant may register</translation>
    </message>
    <message>
        <source>解除 SA</source>
        <translation>Revoke server admin</translation>
    </message>
    <message>
        <source>解除 CA</source>
        <translation>Revoke channel admin</translation>
    </message>
    <message>
        <source>解除 Auto-OP</source>
        <translation>Revoke auto-operator</translation>
    </message>
    <message>
        <source>解除 OP</source>
        <translation>Revoke operator</translation>
    </message>
    <message>
        <source>解除 Auto-Voice</source>
        <translation>Revoke auto-voice</translation>
    </message>
    <message>
        <source>解除 Voice</source>
        <translation>Revoke voice</translation>
    </message>
    <message>
        <source>解除允许注册</source>
        <translation>Revoke may register</translation>
    </message>
    <message>
        <source>注册用户</source>
        <translation>Register players</translation>
    </message>
    <message>
        <source>删除注册用户</source>
        <translation>Delete registered players</translation>
    </message>
    <message>
        <source>允许自行注册</source>
        <translation>Register oneself</translation>
    </message>
    <message>
        <source>发送文本信息给每一个人</source>
        <translation>Send messages to everyone</translation>
    </message>
    <message>
        <source>发送文本信息给本频道</source>
        <translation>Send messages to own channel</translation>
    </message>
    <message>
        <source>发送文本信息到所有频道</source>
        <translation>Send messages to all channels</translation>
    </message>
    <message>
        <source>发送文本信息到用户</source>
        <translation>Send messages to players</translation>
    </message>
    <message>
        <source>从服务器踢出用户</source>
        <translation>Kick players from server</translation>
    </message>
    <message>
        <source>从频道踢出用户</source>
        <translation>Kick players from channel</translation>
    </message>
    <message>
        <source>允许频道主持</source>
        <translation>Be channel commander</translation>
    </message>
    <message>
        <source>&lt;管理员&gt;</source>
        <translation>&lt;Administration&gt;</translation>
    </message>
    <message>
        <source>&lt;频道权限&gt;</source>
        <translation>&lt;Channels&gt;</translation>
    </message>
    <message>
        <source>&lt;用户权限&gt;</source>
        <translation>&lt;Players&gt;</translation>
    </message>
    <message>
        <source>&lt;其他&gt;</source>
        <translation>&lt;Other&gt;</translation>
    </message>
</context>
<context>
    <name>qb::PortalShortcuts</name>
    <message>
        <source>热键通话</source>
        <translation>Push to talk</translation>
    </message>
</context>
<context>
    <name>qb::ResultText</name>
    <message>
        <source>需要注册用户完成操作</source>
        <translation>Only registered players may do this.</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>Connection timed out</translation>
    </message>
    <message>
        <source>服务器无应答<byte value="xd"/>
可能服务器已经离线<byte value="xd"/>
也有可能服务器端没有运行</source>
        <translation>The server does not answer.
It may be offline,
or the server program may not be running.</translation>
    </message>
    <message>
        <source>密码错误</source>
        <translation>Wrong password</translation>
    </message>
    <message>
        <source>服务器满员，请排队稍后
有时间请访问</source>
        <translation>The server is full. Please try again later.
In the meantime, visit </translation>
    </message>
    <message>
        <source>主机名称不能正确解释为ip地址</source>
        <translation>The host name could not be resolved to an IP address.</translation>
    </message>
    <message>
        <source>此服务器端口已关闭</source>
        <translation>The server&apos;s port is closed.</translation>
    </message>
    <message>
        <source>服务器发来一个错误回应</source>
        <translation>The server sent an invalid answer.</translation>
    </message>
    <message>
        <source>此服务器不允许匿名用户访问，请联络服务器管理员。</source>
        <translation>This server does not allow anonymous logins. Please contact the server&apos;s administrator.</translation>
    </message>
    <message>
        <source>此服务器不支持您的客户端版本</source>
        <translation>The server does not support your client version.</translation>
    </message>
    <message>
        <source>您的客户端不支持访问的服务器版本</source>
        <translation>Your client does not support this server&apos;s version.</translation>
    </message>
    <message>
        <source>请重新设定您的连接<byte value="xd"/>
可能服务器根本没有运行，别着急哦</source>
        <translation>Please check your connection settings.
The server may not be running at all.</translation>
    </message>
    <message>
        <source>登陆错误 (名称/密码)</source>
        <translation>Login failed (name/password).</translation>
    </message>
    <message>
        <source>不能登陆.你的地址已被列入黑名单.</source>
        <translation>Cannot log in: your address is banned.</translation>
    </message>
    <message>
        <source>这个用户已经在服务器上登录了，请更换用户登陆</source>
        <translation>This user is already logged in on the server. Please log in as another user.</translation>
    </message>
    <message>
        <source>未知的 internal 错误</source>
        <translation>Unknown internal error</translation>
    </message>
    <message>
        <source>用户id不存在</source>
        <translation>No player with this ID</translation>
    </message>
    <message>
        <source>用户名不存在</source>
        <translation>No player with this name</translation>
    </message>
    <message>
        <source>频道Id不存在</source>
        <translation>No channel with this ID</translation>
    </message>
    <message>
        <source>父频道不存在</source>
        <translation>The parent channel does not exist</translation>
    </message>
    <message>
        <source>编码错误</source>
        <translation>Codec error</translation>
    </message>
    <message>
        <source>编码不支持</source>
        <translation>Codec not supported</translation>
    </message>
    <message>
        <source>用户没有连接</source>
        <translation>The player is not connected</translation>
    </message>
    <message>
        <source>没道理啊 争什么</source>
        <translation>That request makes no sense</translation>
    </message>
    <message>
        <source>编码无效</source>
        <translation>Invalid codec</translation>
    </message>
    <message>
        <source>频道里面还有人呢</source>
        <translation>There are still players in the channel</translation>
    </message>
    <message>
        <source>频道已加上密码</source>
        <translation>The channel has a password</translation>
    </message>
    <message>
        <source>频道使用了一个不被支持的编码器</source>
        <translation>The channel uses an unsupported codec</translation>
    </message>
    <message>
        <source>频道人员已满，稍候排队，嘿嘿。</source>
        <translation>The channel is full. Please try again later.</translation>
    </message>
    <message>
        <source>频道已存在</source>
        <translation>The channel already exists</translation>
    </message>
    <message>
        <source>频道没有级别</source>
        <translation>The channel cannot have subchannels</translation>
    </message>
    <message>
        <source>昵称已被别人用了</source>
        <translation>The nickname is already in use</translation>
    </message>
    <message>
        <source>默认频道不能删除</source>
        <translation>The default channel cannot be deleted</translation>
    </message>
    <message>
        <source>不能移除标记，子频道还在</source>
        <translation>Cannot remove the flag while subchannels exist</translation>
    </message>
    <message>
        <source>频道已就绪</source>
        <translation>The channel is already set</translation>
    </message>
    <message>
        <source>子频道不能设置密码</source>
        <translation>A subchannel cannot have a password</translation>
    </message>
    <message>
        <source>子频道已超限</source>
        <translation>Too many subchannels</translation>
    </message>
    <message>
        <source>在有限制的频道内命令无效</source>
        <translation>Not allowed in a moderated channel</translation>
    </message>
    <message>
        <source>已经有这个权限了</source>
        <translation>The privilege is already held</translation>
    </message>
    <message>
        <source>不允许注册</source>
        <translation>Registration is not allowed</translation>
    </message>
    <message>
        <source>用户名已占用</source>
        <translation>The login name is already taken</translation>
    </message>
    <message>
        <source>已注册</source>
        <translation>Already registered</translation>
    </message>
    <message>
        <source>需要服务器管理员完成操作</source>
        <translation>Only a server admin may do this</translation>
    </message>
    <message>
        <source>需要频道管理员完成操作</source>
        <translation>Only a channel admin may do this</translation>
    </message>
    <message>
        <source>需要频道操作员给发言权限</source>
        <translation>Only a channel operator may grant voice</translation>
    </message>
    <message>
        <source>需要频道操作员给权限</source>
        <translation>Only a channel operator may grant privileges</translation>
    </message>
    <message>
        <source>需要频道操作员调整音质</source>
        <translation>Only a channel operator may change the sound quality</translation>
    </message>
    <message>
        <source>需要频道操作员来做deop</source>
        <translation>Only a channel operator may revoke operator rights</translation>
    </message>
    <message>
        <source>需要服务器管理员,频道管理员或频道操作员完成操作</source>
        <translation>Only a server admin, channel admin or channel operator may do this</translation>
    </message>
    <message>
        <source>需要服务器管理员或频道管理员完成操作</source>
        <translation>Only a server admin or channel admin may do this</translation>
    </message>
    <message>
        <source>Insufficient permission rights!</source>
        <translation>Insufficient permission rights!</translation>
    </message>
    <message>
        <source>服务器管理员准备完毕</source>
        <translation>Already server admin</translation>
    </message>
    <message>
        <source>频道管理员准备完毕</source>
        <translation>Already channel admin</translation>
    </message>
    <message>
        <source>频道操作员准备完毕</source>
        <translation>Already channel operator</translation>
    </message>
    <message>
        <source>Already channel voice</source>
        <translation>Already channel voice</translation>
    </message>
    <message>
        <source>允许注册已备好</source>
        <translation>Registration is already allowed</translation>
    </message>
    <message>
        <source>不是服务器管理员</source>
        <translation>Not a server admin</translation>
    </message>
    <message>
        <source>不是频道管理员</source>
        <translation>Not a channel admin</translation>
    </message>
    <message>
        <source>不是频道操作员</source>
        <translation>Not a channel operator</translation>
    </message>
    <message>
        <source>还不能在频道内发言</source>
        <translation>You may not speak in the channel yet</translation>
    </message>
    <message>
        <source>还不允许注册</source>
        <translation>Registration is not allowed yet</translation>
    </message>
    <message>
        <source>不是注册的</source>
        <translation>Not registered</translation>
    </message>
    <message>
        <source>不能撤销继承的权利</source>
        <translation>Inherited rights cannot be revoked</translation>
    </message>
    <message>
        <source>以超出录音长度范围</source>
        <translation>The recording is too long</translation>
    </message>
    <message>
        <source>服务器已被列入官方黑名单(banned)请查询官方网站
中文版解决方案请访问</source>
        <translation>The server is on the official blacklist (banned). For details, visit </translation>
    </message>
</context>
<context>
    <name>qb::ServerType</name>
    <message>
        <source>共享软件</source>
        <translation>Freeware</translation>
    </message>
    <message>
        <source>商业广告</source>
        <translation>Commercial</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>专用服务器</source>
        <translation>clan server</translation>
    </message>
    <message>
        <source>公共服务器</source>
        <translation>public server</translation>
    </message>
</context>
<context>
    <name>qb::SoundNotifications</name>
    <message>
        <source>已连接</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>已断开</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>失去连接</source>
        <translation>Connection lost</translation>
    </message>
    <message>
        <source>踢出并且断开连接</source>
        <translation>Kicked from server</translation>
    </message>
    <message>
        <source>用户已被踢出</source>
        <translation>Player kicked</translation>
    </message>
    <message>
        <source>已从频道踢出</source>
        <translation>Kicked from channel</translation>
    </message>
    <message>
        <source>切换频道</source>
        <translation>Switched channel</translation>
    </message>
    <message>
        <source>用户进入</source>
        <translation>Player joined</translation>
    </message>
    <message>
        <source>用户离开</source>
        <translation>Player left</translation>
    </message>
    <message>
        <source>注册用户进入</source>
        <translation>Registered player joined</translation>
    </message>
    <message>
        <source>注册用户离开</source>
        <translation>Registered player left</translation>
    </message>
    <message>
        <source>麦克风已静音，不能讲话</source>
        <translation>Microphone muted</translation>
    </message>
    <message>
        <source>麦克风已激活，欢迎交流</source>
        <translation>Microphone active</translation>
    </message>
    <message>
        <source>音频已静音，不想听了</source>
        <translation>Sound muted</translation>
    </message>
    <message>
        <source>音频已激活，有人说我坏话么</source>
        <translation>Sound active</translation>
    </message>
    <message>
        <source>已授权发言</source>
        <translation>Voice granted</translation>
    </message>
    <message>
        <source>已解除发言</source>
        <translation>Voice revoked</translation>
    </message>
    <message>
        <source>已请求发言</source>
        <translation>Voice requested</translation>
    </message>
    <message>
        <source>已授权操作</source>
        <translation>Operator granted</translation>
    </message>
    <message>
        <source>操作权被解除</source>
        <translation>Operator revoked</translation>
    </message>
    <message>
        <source>授予管理权</source>
        <translation>Channel admin granted</translation>
    </message>
    <message>
        <source>解除管理权</source>
        <translation>Channel admin revoked</translation>
    </message>
    <message>
        <source>授予服务管理权</source>
        <translation>Server admin granted</translation>
    </message>
    <message>
        <source>解除服务器管理权</source>
        <translation>Server admin revoked</translation>
    </message>
    <message>
        <source>注册完成</source>
        <translation>Registration complete</translation>
    </message>
    <message>
        <source>注册失败</source>
        <translation>Registration failed</translation>
    </message>
    <message>
        <source>密码不正确</source>
        <translation>Wrong password</translation>
    </message>
    <message>
        <source>拒绝访问</source>
        <translation>Access denied</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>qb::TAboutBox</name>
    <message>
        <source>本程序是自由软件，在 GNU 通用公共许可证第 3 版或更高版本的条款下分发，不提供任何担保。</source>
        <translation>This program is free software, distributed under the terms of the GNU General Public License, version 3 or later, WITHOUT ANY WARRANTY.</translation>
    </message>
    <message>
        <source>关于 %P</source>
        <translation>About %P</translation>
    </message>
    <message>
        <source>版本 %V</source>
        <translation>Version %V</translation>
    </message>
    <message>
        <source>Linux 桌面语音聊天客户端。</source>
        <translation>A voice chat client for the Linux desktop.</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>%P 使用了以下自由软件库，谨此致谢：

Qt 6 — 图形界面
Speex — 语音编码
Opus — 语音编码
libgsm — GSM 06.10 语音编码
PulseAudio 与 ALSA — 声音输入与输出
libevdev、XInput 2 与 hidapi — 系统热键与耳机按键
libcurl — 网页数据
</source>
        <translation>%P is built on these free software libraries, with thanks:

Qt 6 — user interface
Speex — voice codec
Opus — voice codec
libgsm — GSM 06.10 voice codec
PulseAudio and ALSA — sound input and output
libevdev, XInput 2 and hidapi — system hotkeys and headset buttons
libcurl — web data
</translation>
    </message>
    <message>
        <source>致谢</source>
        <translation>Credits</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>qb::TMainForm</name>
    <message>
        <source>Quillback 2 — 自由的 Linux 语音聊天客户端，感谢所有测试者</source>
        <translation>Quillback 2 — the free voice chat client for Linux. Thanks to all our testers!</translation>
    </message>
    <message>
        <source>声音设备无法打开：%1</source>
        <translation>The sound device could not be opened: %1</translation>
    </message>
    <message>
        <source>无法提高程序的优先级：系统不允许（需要 CAP_SYS_NICE 权限或足够大的 RLIMIT_NICE）。</source>
        <translation>Could not raise the program&apos;s priority: the system does not allow it (it needs the CAP_SYS_NICE capability or a large enough RLIMIT_NICE).</translation>
    </message>
    <message>
        <source>常用连接(&amp;N)</source>
        <translation>C&amp;onnect...</translation>
    </message>
    <message>
        <source>快速连接(&amp;Q)</source>
        <translation>&amp;Quick Connect...</translation>
    </message>
    <message>
        <source>断开连接(&amp;D)</source>
        <translation>&amp;Disconnect</translation>
    </message>
    <message>
        <source>关闭Quillback(&amp;L)</source>
        <translation>C&amp;lose Quillback</translation>
    </message>
    <message>
        <source>服务器连接信息(&amp;S)</source>
        <translation>&amp;Server Info</translation>
    </message>
    <message>
        <source>切换到频道(&amp;S)</source>
        <translation>&amp;Switch to Channel</translation>
    </message>
    <message>
        <source>创建频道(&amp;C)</source>
        <translation>&amp;Create Channel...</translation>
    </message>
    <message>
        <source>创建子频道(&amp;R)</source>
        <translation>Create Su&amp;bchannel...</translation>
    </message>
    <message>
        <source>编辑频道(&amp;E)</source>
        <translation>&amp;Edit Channel...</translation>
    </message>
    <message>
        <source>删除频道(&amp;D)</source>
        <translation>&amp;Delete Channel</translation>
    </message>
    <message>
        <source>向频道发送文本信息(&amp;Y)</source>
        <translation>Send &amp;Message to Channel...</translation>
    </message>
    <message>
        <source>向所有人发送文本信息(&amp;T)</source>
        <translation>Send Message to &amp;All...</translation>
    </message>
    <message>
        <source>踢出用户(&amp;K)</source>
        <translation>&amp;Kick from Server</translation>
    </message>
    <message>
        <source>踢出用户( 需要理由 )(&amp;I)</source>
        <translation>Kick from Server w&amp;ith Reason...</translation>
    </message>
    <message>
        <source>踢出频道(&amp;C)</source>
        <translation>Kick from &amp;Channel...</translation>
    </message>
    <message>
        <source>将IP列入黑名单(&amp;B)</source>
        <translation>&amp;Ban IP Address...</translation>
    </message>
    <message>
        <source>暂时屏蔽/解除屏蔽(&amp;M)</source>
        <translation>&amp;Mute/Unmute Locally</translation>
    </message>
    <message>
        <source>获取连接信息(&amp;G)</source>
        <translation>&amp;Get Connection Info</translation>
    </message>
    <message>
        <source>频道管理员(&amp;H)</source>
        <translation>C&amp;hannel Admin</translation>
    </message>
    <message>
        <source>自动操作员(&amp;A)</source>
        <translation>&amp;Auto-Operator</translation>
    </message>
    <message>
        <source>自动发言(&amp;U)</source>
        <translation>A&amp;uto-Voice</translation>
    </message>
    <message>
        <source>操作员(&amp;O)</source>
        <translation>&amp;Operator</translation>
    </message>
    <message>
        <source>发言(&amp;V)</source>
        <translation>&amp;Voice</translation>
    </message>
    <message>
        <source>向用户发送文本信息(&amp;S)</source>
        <translation>&amp;Send Message...</translation>
    </message>
    <message>
        <source>服务器管理员(&amp;E)</source>
        <translation>S&amp;erver Admin</translation>
    </message>
    <message>
        <source>允许注册(&amp;L)</source>
        <translation>A&amp;llow Registration</translation>
    </message>
    <message>
        <source>注销注册(&amp;R)</source>
        <translation>&amp;Remove Registration</translation>
    </message>
    <message>
        <source>离开(&amp;A)</source>
        <translation>&amp;Away</translation>
    </message>
    <message>
        <source>拒绝来访(&amp;B)</source>
        <translation>&amp;Block Whispers</translation>
    </message>
    <message>
        <source>麦克风静音(&amp;M)</source>
        <translation>&amp;Mute Microphone</translation>
    </message>
    <message>
        <source>扬声器/耳机静音(&amp;U)</source>
        <translation>Mute &amp;Speakers/Headphones</translation>
    </message>
    <message>
        <source>频道主持(&amp;C)</source>
        <translation>&amp;Channel Commander</translation>
    </message>
    <message>
        <source>请求发言(&amp;R)</source>
        <translation>&amp;Request Voice...</translation>
    </message>
    <message>
        <source>注册到服务器(&amp;E)</source>
        <translation>R&amp;egister on Server...</translation>
    </message>
    <message>
        <source>管理员注册用户到服务器(&amp;D)</source>
        <translation>Register a &amp;User (Admin)...</translation>
    </message>
    <message>
        <source>本机连接信息(&amp;L)</source>
        <translation>&amp;Local Connection Info</translation>
    </message>
    <message>
        <source>用户权限列表(&amp;P)</source>
        <translation>&amp;Permissions</translation>
    </message>
    <message>
        <source>察看黑名单 IP (&amp;O)</source>
        <translation>Show Ba&amp;nned IPs</translation>
    </message>
    <message>
        <source>开始录音(&amp;S)</source>
        <translation>&amp;Start Recording...</translation>
    </message>
    <message>
        <source>停止录音(&amp;T)</source>
        <translation>S&amp;top Recording</translation>
    </message>
    <message>
        <source>声音输入/出设置(&amp;S)</source>
        <translation>&amp;Sound Input/Output...</translation>
    </message>
    <message>
        <source>热键设置(&amp;K)</source>
        <translation>Hot&amp;keys...</translation>
    </message>
    <message>
        <source>程序选项(&amp;O)</source>
        <translation>&amp;Options...</translation>
    </message>
    <message>
        <source>阅读手册(&amp;R)</source>
        <translation>&amp;Read the Manual</translation>
    </message>
    <message>
        <source>关于(&amp;A)</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>连接(&amp;T)</source>
        <translation>&amp;Connection</translation>
    </message>
    <message>
        <source>退出(&amp;U)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>频道(&amp;C)</source>
        <translation>Cha&amp;nnels</translation>
    </message>
    <message>
        <source>用户(&amp;P)</source>
        <translation>&amp;Players</translation>
    </message>
    <message>
        <source>本机(&amp;S)</source>
        <translation>&amp;Self</translation>
    </message>
    <message>
        <source>录音(&amp;R)</source>
        <translation>&amp;Recording</translation>
    </message>
    <message>
        <source>信息(&amp;I)</source>
        <translation>&amp;Info</translation>
    </message>
    <message>
        <source>设置(&amp;E)</source>
        <translation>S&amp;ettings</translation>
    </message>
    <message>
        <source>帮助(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>访问我们的网站(&amp;V)</source>
        <translation>&amp;Visit Our Website</translation>
    </message>
    <message>
        <source>访问我们的论坛(&amp;I)</source>
        <translation>V&amp;isit Our Forum</translation>
    </message>
    <message>
        <source>在线问题解答F.A.Q(&amp;F)</source>
        <translation>Online &amp;FAQ</translation>
    </message>
    <message>
        <source>显示窗口(&amp;S)</source>
        <translation>&amp;Show Window</translation>
    </message>
    <message>
        <source>隐藏窗口(&amp;H)</source>
        <translation>&amp;Hide Window</translation>
    </message>
    <message>
        <source>退出系统(&amp;U)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>Quillback 2 中文版2007</source>
        <translation>Quillback 2</translation>
    </message>
    <message>
        <source>已断开</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>连接到 %1</source>
        <translation>Connecting to %1</translation>
    </message>
    <message>
        <source>此服务器已被列入官方黑名单，这是因为此服务器并没有经过官方许可进行乐非授权活动。
客户端不能连接这个服务器了，请更换接入官方认可的服务器，或者请您自行清理缓存文件。
关于黑名单的说明请见 %1
如有疑问，请查阅本机的用户手册（帮助菜单中的“阅读手册”）。</source>
        <translation>This server is on the official blacklist because it has been running without the official permission.
The client cannot connect to it. Please choose an officially approved server, or clear the cached files yourself.
For more about the blacklist, see %1
If in doubt, see the user manual (“Read the Manual” in the Help menu).</translation>
    </message>
    <message>
        <source>保存录音到</source>
        <translation>Save Recording As</translation>
    </message>
    <message>
        <source>正在录音...</source>
        <translation>Recording...</translation>
    </message>
    <message>
        <source> %1 密码更换成功</source>
        <translation> Password of %1 changed</translation>
    </message>
    <message>
        <source>注册成功</source>
        <translation>Registration successful</translation>
    </message>
    <message>
        <source>%1 进入频道</source>
        <translation>%1 joined the channel</translation>
    </message>
    <message>
        <source>%1 退出</source>
        <translation>%1 left the server</translation>
    </message>
    <message>
        <source>%1 被从服务器踢出去了，不信你去问 %2 (%3)</source>
        <translation>%1 was kicked from the server by %2 (%3)</translation>
    </message>
    <message>
        <source>%1 超时退出</source>
        <translation>%1 timed out</translation>
    </message>
    <message>
        <source>%1 退出 (服务器下线)</source>
        <translation>%1 left (server shut down)</translation>
    </message>
    <message>
        <source>%1 从频道 (%2) 给踢出来了！@_@</source>
        <translation>%1 was kicked from the channel (%2)!</translation>
    </message>
    <message>
        <source>%1 从频道给踢出去了，你问问 %2 (%3) 就知道了....$_$</source>
        <translation>%1 was kicked from the channel by %2 (%3)</translation>
    </message>
    <message>
        <source>%1 离开频道</source>
        <translation>%1 left the channel</translation>
    </message>
    <message>
        <source>%1 被从频道 %2 踢出来了(%3)</source>
        <translation>%1 was kicked from channel %2 (%3)</translation>
    </message>
    <message>
        <source>您已切换到频道 %1</source>
        <translation>You switched to channel %1</translation>
    </message>
    <message>
        <source>%1 被 %2 请到频道 %3</source>
        <translation>%1 was moved to channel %3 by %2</translation>
    </message>
    <message>
        <source>you</source>
        <comment>the own player, given a channel privilege</comment>
        <translation>you</translation>
    </message>
    <message>
        <source>your</source>
        <comment>the own player, losing a channel privilege</comment>
        <translation>you</translation>
    </message>
    <message>
        <source>%1 授权 %2 频道管理员</source>
        <translation>%1 made %2 channel admin</translation>
    </message>
    <message>
        <source>%1 授权 %2 操作员</source>
        <translation>%1 made %2 operator</translation>
    </message>
    <message>
        <source>%1 授权 %2 语音</source>
        <translation>%1 gave %2 voice</translation>
    </message>
    <message>
        <source>%1 授权 %2 自动操作员</source>
        <translation>%1 made %2 auto-operator</translation>
    </message>
    <message>
        <source>%1 授权 %2 自助发言</source>
        <translation>%1 gave %2 auto-voice</translation>
    </message>
    <message>
        <source>%1 撤销 %2 频道管理员权限</source>
        <translation>%1 took channel admin rights from %2</translation>
    </message>
    <message>
        <source>%1 撤销 %2 操作员权限</source>
        <translation>%1 took operator rights from %2</translation>
    </message>
    <message>
        <source>%1 撤销 %2 语音权限</source>
        <translation>%1 took voice from %2</translation>
    </message>
    <message>
        <source>%1 撤销 %2 自助语音权限</source>
        <translation>%1 took auto-operator rights from %2</translation>
    </message>
    <message>
        <source>%1 撤销 %2 Auto-Voice rights</source>
        <translation>%1 took auto-voice from %2</translation>
    </message>
    <message>
        <source>%1 提升您为服务器管理员</source>
        <translation>%1 made you server admin</translation>
    </message>
    <message>
        <source>%1 解除您的服务器管理权</source>
        <translation>%1 took your server admin rights</translation>
    </message>
    <message>
        <source>%1 授权你注册的权限</source>
        <translation>%1 allowed you to register</translation>
    </message>
    <message>
        <source>%1 解除你注册的权限</source>
        <translation>%1 withdrew your permission to register</translation>
    </message>
    <message>
        <source>%1 已清除你的注册信息，不要气馁，振奋精神，乌云背后就是光明所在。</source>
        <translation>%1 removed your registration. Chin up: every cloud has a silver lining.</translation>
    </message>
    <message>
        <source>%1 将您锁定在此频道</source>
        <translation>%1 made you sticky in this channel</translation>
    </message>
    <message>
        <source>%1 为您解除在此频道的锁定</source>
        <translation>%1 released you from this channel</translation>
    </message>
    <message>
        <source>密码错误</source>
        <translation>Wrong password</translation>
    </message>
    <message>
        <source>进入 %1 密码</source>
        <translation>Password for %1</translation>
    </message>
    <message>
        <source>连接被关闭</source>
        <translation>Connection closed</translation>
    </message>
    <message>
        <source>可怜的你被踢出来了，是 %1 (%2) 干的，找他算账~！</source>
        <translation>You were kicked from the server by %1 (%2)!</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>Connection timed out</translation>
    </message>
    <message>
        <source>服务器下线</source>
        <translation>Server shut down</translation>
    </message>
    <message>
        <source>连接到服务器 %1</source>
        <translation>Connected to server %1</translation>
    </message>
    <message>
        <source>%1 已连接</source>
        <translation>%1 connected</translation>
    </message>
    <message>
        <source>服务器广播</source>
        <translation>Server broadcast</translation>
    </message>
    <message>
        <source>频道短信</source>
        <translation>Channel message</translation>
    </message>
    <message>
        <source>短信</source>
        <translation>Private message</translation>
    </message>
    <message>
        <source>[%1]  %2 说: %3</source>
        <translation>[%1]  %2 says: %3</translation>
    </message>
    <message>
        <source>服务器:</source>
        <translation>Server:</translation>
    </message>
    <message>
        <source>服务器 IP:</source>
        <translation>Server IP:</translation>
    </message>
    <message>
        <source>版本:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>类型:</source>
        <translation>Type:</translation>
    </message>
    <message>
        <source>系统平台:</source>
        <translation>Platform:</translation>
    </message>
    <message>
        <source>欢迎信息:</source>
        <translation>Welcome message:</translation>
    </message>
    <message>
        <source>你确定要删除频道 %1 ?</source>
        <translation>Do you really want to delete channel %1?</translation>
    </message>
    <message>
        <source>所有频道</source>
        <translation>all channels</translation>
    </message>
    <message>
        <source>你确定要踢 %1?</source>
        <translation>Do you really want to kick %1?</translation>
    </message>
    <message>
        <source>将用户 %1 从服务器踢出去，哼，我怒了！</source>
        <translation>Kick %1 from the server</translation>
    </message>
    <message>
        <source>输入踢人原因</source>
        <translation>Reason for the kick:</translation>
    </message>
    <message>
        <source>将用户 %1 从频道踢出去，嘿嘿，逗你玩！</source>
        <translation>Kick %1 from the channel</translation>
    </message>
    <message>
        <source>把自己搞到黑名单中好像不是聪明的行为吧！你没救了...</source>
        <translation>Banning yourself is probably not a good idea!</translation>
    </message>
    <message>
        <source>加入黑名单</source>
        <translation>Ban IP Address</translation>
    </message>
    <message>
        <source>%1 被列入黑名单是因为 :</source>
        <translation>Reason for banning %1:</translation>
    </message>
    <message>
        <source>你确认要解除自己 CA 的权限么?</source>
        <translation>Do you really want to give up your own channel admin rights?</translation>
    </message>
    <message>
        <source>你确认要解除自己 SA 的权限么?</source>
        <translation>Do you really want to give up your own server admin rights?</translation>
    </message>
    <message>
        <source>你确认是否要授权 SA 权限么?</source>
        <translation>Do you really want to grant server admin rights?</translation>
    </message>
    <message>
        <source>请求发言</source>
        <translation>Request Voice</translation>
    </message>
    <message>
        <source>请求原因:</source>
        <translation>Reason:</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>频道:</source>
        <translation>Channel:</translation>
    </message>
    <message>
        <source>主题:</source>
        <translation>Topic:</translation>
    </message>
    <message>
        <source>频道内用户:</source>
        <translation>Players in channel:</translation>
    </message>
    <message>
        <source>编码器:</source>
        <translation>Codec:</translation>
    </message>
    <message>
        <source>描述:</source>
        <translation>Description:</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>用户:</source>
        <translation>Player:</translation>
    </message>
    <message>
        <source>标记:</source>
        <translation>Flags:</translation>
    </message>
    <message>
        <source>服务器管理员</source>
        <translation>Server admin</translation>
    </message>
    <message>
        <source>锁定</source>
        <translation>Sticky</translation>
    </message>
    <message>
        <source>允许注册</source>
        <translation>May register</translation>
    </message>
    <message>
        <source>已注册</source>
        <translation>Registered</translation>
    </message>
    <message>
        <source>频道属性:</source>
        <translation>Channel privileges:</translation>
    </message>
    <message>
        <source>频道管理员</source>
        <translation>Channel admin</translation>
    </message>
    <message>
        <source>自动操作</source>
        <translation>Auto-operator</translation>
    </message>
    <message>
        <source>自动语音</source>
        <translation>Auto-voice</translation>
    </message>
    <message>
        <source>语音</source>
        <translation>Voice</translation>
    </message>
    <message>
        <source>用户属性:</source>
        <translation>Player flags:</translation>
    </message>
    <message>
        <source>请求语音</source>
        <translation>Requests voice</translation>
    </message>
    <message>
        <source>不接受私聊</source>
        <translation>Blocks whispers</translation>
    </message>
    <message>
        <source>用户离开</source>
        <translation>Away</translation>
    </message>
    <message>
        <source>麦克风静音</source>
        <translation>Microphone muted</translation>
    </message>
    <message>
        <source>扬声器/耳机已静音 他听不到</source>
        <translation>Speakers/headphones muted (cannot hear you)</translation>
    </message>
    <message>
        <source>频道主持</source>
        <translation>Channel commander</translation>
    </message>
    <message>
        <source>需要密码</source>
        <translation>Password Required</translation>
    </message>
    <message>
        <source>声音输入设备已断开：%1。设备恢复后将自动重新打开。</source>
        <translation>The sound input device was lost: %1. It will be opened again as soon as it is back.</translation>
    </message>
    <message>
        <source>声音输出设备已断开：%1。设备恢复后将自动重新打开。</source>
        <translation>The sound output device was lost: %1. It will be opened again as soon as it is back.</translation>
    </message>
    <message>
        <source>声音输入设备已恢复。</source>
        <translation>The sound input device is back.</translation>
    </message>
    <message>
        <source>声音输出设备已恢复。</source>
        <translation>The sound output device is back.</translation>
    </message>
    <message>
        <source>录音已停止：录音文件 %1 已达到 WAV 文件的最大长度。</source>
        <translation>Recording stopped: the recording file %1 reached the largest size of a WAV file.</translation>
    </message>
    <message>
        <source>录音已停止：无法写入录音文件 %1：%2</source>
        <translation>Recording stopped: cannot write the recording file %1: %2</translation>
    </message>
    <message>
        <source>未知错误</source>
        <translation>unknown error</translation>
    </message>
</context>
<context>
    <name>qb::TWebListPage</name>
    <message>
        <source>服务器名</source>
        <translation>Server name</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>密码.</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>用户</source>
        <translation>Players</translation>
    </message>
    <message>
        <source>国家</source>
        <translation>Country</translation>
    </message>
    <message>
        <source>服务器地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>专用</source>
        <translation>Clan</translation>
    </message>
    <message>
        <source>公共</source>
        <translation>Public</translation>
    </message>
    <message>
        <source>更新列表</source>
        <translation>Refresh List</translation>
    </message>
    <message>
        <source>更改过滤</source>
        <translation>Change Filter...</translation>
    </message>
    <message>
        <source>复制到本机地址簿</source>
        <translation>Copy to Bookmarks</translation>
    </message>
    <message>
        <source>连    接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>你还没有设置服务器过滤项，现在就设置</source>
        <translation>You have not set a server list filter yet. Please set one now.</translation>
    </message>
    <message>
        <source>得到的列表错误</source>
        <translation>The server list received is damaged</translation>
    </message>
    <message>
        <source>从 web 获取服务器列表</source>
        <translation>Fetching the server list from the web</translation>
    </message>
    <message>
        <source>数据分析</source>
        <translation>Reading the list</translation>
    </message>
    <message numerus="yes">
        <source>排序 %n 服务器</source>
        <translation>
            <numerusform>Sorting %n server</numerusform>
            <numerusform>Sorting %n servers</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>完成 (%n 个服务器)</source>
        <translation>
            <numerusform>Done (%n server)</numerusform>
            <numerusform>Done (%n servers)</numerusform>
        </translation>
    </message>
    <message>
        <source>需要密码</source>
        <translation>Password Required</translation>
    </message>
    <message>
        <source>输入密码</source>
        <translation>Enter the password:</translation>
    </message>
</context>
<context>
    <name>qb::TfrmChooseKey</name>
    <message>
        <source>选择按键</source>
        <translation>Choose Key</translation>
    </message>
    <message>
        <source>按下一个键 </source>
        <translation>Press a key</translation>
    </message>
</context>
<context>
    <name>qb::TfrmConnect</name>
    <message>
        <source> 连接到服务器 </source>
        <translation>Connect to Server</translation>
    </message>
    <message>
        <source>请在本机地址簿或者互联网地址簿上选择服务器。</source>
        <translation>Choose a server from your bookmarks or from the Internet server list.</translation>
    </message>
    <message>
        <source>连   接(&amp;C)</source>
        <translation>&amp;Connect</translation>
    </message>
    <message>
        <source>本机地址簿</source>
        <translation>Bookmarks</translation>
    </message>
    <message>
        <source>互联网地址簿尚未提供。</source>
        <translation>The Internet server list is not available yet.</translation>
    </message>
    <message>
        <source>互联网地址簿</source>
        <translation>Internet Servers</translation>
    </message>
    <message>
        <source>取   消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>添加服务器</source>
        <translation>Add Server</translation>
    </message>
    <message>
        <source>复制服务器</source>
        <translation>Copy Server</translation>
    </message>
    <message>
        <source>删除服务器</source>
        <translation>Delete Server</translation>
    </message>
    <message>
        <source>标签:</source>
        <translation>Label:</translation>
    </message>
    <message>
        <source>服务器地址:</source>
        <translation>Server address:</translation>
    </message>
    <message>
        <source>昵称:</source>
        <translation>Nickname:</translation>
    </message>
    <message>
        <source>匿名</source>
        <translation>Anonymous</translation>
    </message>
    <message>
        <source>注册用户</source>
        <translation>Registered user</translation>
    </message>
    <message>
        <source>登陆名:</source>
        <translation>Login name:</translation>
    </message>
    <message>
        <source>用户密码:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>自动重连接 </source>
        <translation>Reconnect automatically</translation>
    </message>
    <message>
        <source>允许服务器分配昵称</source>
        <translation>Let the server assign a nickname</translation>
    </message>
    <message>
        <source>默认频道</source>
        <translation>Default channel</translation>
    </message>
    <message>
        <source>默认子频道</source>
        <translation>Default subchannel</translation>
    </message>
    <message>
        <source>频道密码:</source>
        <translation>Channel password:</translation>
    </message>
    <message>
        <source>服务器密码:</source>
        <translation>Server password:</translation>
    </message>
</context>
<context>
    <name>qb::TfrmCreateChannel</name>
    <message>
        <source>创建新频道</source>
        <translation>Create New Channel</translation>
    </message>
    <message>
        <source> 必  选 </source>
        <translation>Required</translation>
    </message>
    <message>
        <source>名称:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>密码:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>主题:</source>
        <translation>Topic:</translation>
    </message>
    <message>
        <source>描述:</source>
        <translation>Description:</translation>
    </message>
    <message>
        <source>编码器:</source>
        <translation>Codec:</translation>
    </message>
    <message>
        <source>子频道</source>
        <translation>Subchannel</translation>
    </message>
    <message>
        <source>有限制</source>
        <translation>Moderated</translation>
    </message>
    <message>
        <source>已注册</source>
        <translation>Registered</translation>
    </message>
    <message>
        <source>默     认</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>标记:</source>
        <translation>Flags:</translation>
    </message>
    <message>
        <source>最大用户:</source>
        <translation>Max. players:</translation>
    </message>
    <message>
        <source>排  序:</source>
        <translation>Sort order:</translation>
    </message>
    <message>
        <source>应    用(&amp;O)</source>
        <translation>&amp;Apply</translation>
    </message>
    <message>
        <source>取   消(&amp;C)</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>创建频道</source>
        <translation>Create Channel</translation>
    </message>
    <message>
        <source> %1 创建子频道</source>
        <translation>Create Subchannel of %1</translation>
    </message>
    <message>
        <source>编辑频道</source>
        <translation>Edit Channel</translation>
    </message>
    <message>
        <source>应  用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>默认频道不允许设置密码</source>
        <translation>The default channel cannot have a password.</translation>
    </message>
    <message>
        <source>选择的编码是服务器不支持的</source>
        <translation>The server does not support the chosen codec.</translation>
    </message>
    <message>
        <source>密码太短 (最少6个字符)</source>
        <translation>The password is too short (at least 6 characters).</translation>
    </message>
</context>
<context>
    <name>qb::TfrmIpBans</name>
    <message>
        <source>无限制</source>
        <translation>unlimited</translation>
    </message>
    <message>
        <source>分</source>
        <translation>min</translation>
    </message>
    <message>
        <source> IP黑名单 </source>
        <translation>Banned IP Addresses</translation>
    </message>
    <message>
        <source>  目前被禁止的  </source>
        <translation>Currently banned</translation>
    </message>
    <message>
        <source>删   除</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>添加一个黑名单</source>
        <translation>Ban an address</translation>
    </message>
    <message>
        <source>添   加</source>
        <translation>&amp;Add</translation>
    </message>
    <message>
        <source>确   定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source> ip 错误</source>
        <translation>Invalid IP address</translation>
    </message>
</context>
<context>
    <name>qb::TfrmKeybindings</name>
    <message>
        <source> → 热键绑定 </source>
        <translation>Hotkeys</translation>
    </message>
    <message>
        <source>键位</source>
        <translation>Keys</translation>
    </message>
    <message>
        <source>活动</source>
        <translation>Action</translation>
    </message>
    <message>
        <source>添   加</source>
        <translation>&amp;Add</translation>
    </message>
    <message>
        <source>编   辑</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>删   除</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>导   入</source>
        <translation>&amp;Import...</translation>
    </message>
    <message>
        <source>导   出</source>
        <translation>E&amp;xport...</translation>
    </message>
    <message>
        <source>关   闭</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>桌面快捷键</source>
        <translation>Desktop shortcut</translation>
    </message>
    <message>
        <source>桌面设置…</source>
        <translation>Desktop settings…</translation>
    </message>
    <message>
        <source>由桌面指定触发这些热键的按键</source>
        <translation>Let the desktop assign the keys that trigger these hot keys</translation>
    </message>
    <message>
        <source>（耳机）</source>
        <translation>(headset)</translation>
    </message>
    <message>
        <source>未指定</source>
        <translation>Not assigned</translation>
    </message>
</context>
<context>
    <name>qb::TfrmMakeKeyCombo</name>
    <message>
        <source>私聊至</source>
        <translation>Whisper to</translation>
    </message>
    <message>
        <source>切换到</source>
        <translation>Switch to</translation>
    </message>
    <message>
        <source>切换</source>
        <translation>Toggle</translation>
    </message>
    <message>
        <source>绑定</source>
        <translation>Bind</translation>
    </message>
    <message>
        <source>设置音量</source>
        <translation>Set volume</translation>
    </message>
    <message>
        <source>用户列表</source>
        <translation>Player list</translation>
    </message>
    <message>
        <source>频道列表</source>
        <translation>Channel list</translation>
    </message>
    <message>
        <source>预置频道</source>
        <translation>Related channels</translation>
    </message>
    <message>
        <source>频道主持</source>
        <translation>Channel commander</translation>
    </message>
    <message>
        <source>预置</source>
        <translation>Preset</translation>
    </message>
    <message>
        <source>频道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>服务器</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>下一个频道</source>
        <translation>Next channel</translation>
    </message>
    <message>
        <source>上一个频道</source>
        <translation>Previous channel</translation>
    </message>
    <message>
        <source>离开</source>
        <translation>Away</translation>
    </message>
    <message>
        <source>麦克风静音</source>
        <translation>Microphone muted</translation>
    </message>
    <message>
        <source>输出静音</source>
        <translation>Output muted</translation>
    </message>
    <message>
        <source>拒绝私聊</source>
        <translation>Block whispers</translation>
    </message>
    <message>
        <source>最后一个私聊信息存储到</source>
        <translation>Store last whisperer in preset</translation>
    </message>
    <message>
        <source>To</source>
        <translation>To</translation>
    </message>
    <message>
        <source>增加 10%</source>
        <translation>Up 10%</translation>
    </message>
    <message>
        <source>减少 10%</source>
        <translation>Down 10%</translation>
    </message>
    <message>
        <source>父频道</source>
        <translation>Parent channel</translation>
    </message>
    <message>
        <source>子频道</source>
        <translation>Subchannels</translation>
    </message>
    <message>
        <source>频道组</source>
        <translation>Channel family</translation>
    </message>
    <message>
        <source>所有</source>
        <translation>All</translation>
    </message>
    <message>
        <source>在子频道里</source>
        <translation>In subchannels</translation>
    </message>
    <message>
        <source>在父频道里</source>
        <translation>In parent channel</translation>
    </message>
    <message>
        <source>在本频道内</source>
        <translation>In this channel</translation>
    </message>
    <message>
        <source>在频道组内</source>
        <translation>In channel family</translation>
    </message>
    <message>
        <source>定义热键</source>
        <translation>Define Hotkey</translation>
    </message>
    <message>
        <source>添   加(&amp;A)</source>
        <translation>&amp;Add</translation>
    </message>
    <message>
        <source>删   除(&amp;D)</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>设  置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>清  除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>确 定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取 消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>第一个按键没有设置.请先设置一个键</source>
        <translation>The first key is not set. Please set a key first.</translation>
    </message>
    <message>
        <source>没有用户指定私聊得</source>
        <translation>No player has been chosen to whisper to.</translation>
    </message>
    <message>
        <source>没有频道指定私聊</source>
        <translation>No channel has been chosen to whisper to.</translation>
    </message>
    <message>
        <source>还没有频道指定到默认</source>
        <translation>No channel has been chosen to switch to.</translation>
    </message>
    <message>
        <source>切换到指定的服务器</source>
        <translation>No server has been chosen to switch to.</translation>
    </message>
    <message>
        <source>请设置音量在 0 到 200% 之间</source>
        <translation>Please set a volume between 0 and 200%.</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
</context>
<context>
    <name>qb::TfrmQuickConnect</name>
    <message>
        <source>→ 快速连接 ←</source>
        <translation>Quick Connect</translation>
    </message>
    <message>
        <source>服务器地址:</source>
        <translation>Server address:</translation>
    </message>
    <message>
        <source>昵  称:</source>
        <translation>Nickname:</translation>
    </message>
    <message>
        <source>密  码:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>登陆名 (可选):</source>
        <translation>Login name (optional):</translation>
    </message>
    <message>
        <source>连  接(&amp;C)</source>
        <translation>&amp;Connect</translation>
    </message>
    <message>
        <source>取  消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>qb::TfrmReconnect</name>
    <message>
        <source>自动重连接</source>
        <translation>Automatic Reconnect</translation>
    </message>
    <message>
        <source>取 消(&amp;C)</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message numerus="yes">
        <source>您已经从服务器断开.系统将自动在 %n 秒后重新连接</source>
        <translation>
            <numerusform>You have been disconnected from the server. Reconnecting in %n second.</numerusform>
            <numerusform>You have been disconnected from the server. Reconnecting in %n seconds.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>qb::TfrmRegisterPlayer</name>
    <message>
        <source> 在服务器注册 </source>
        <translation>Register on Server</translation>
    </message>
    <message>
        <source>登陆名:</source>
        <translation>Login name:</translation>
    </message>
    <message>
        <source>密码:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>密码验证:</source>
        <translation>Confirm password:</translation>
    </message>
    <message>
        <source>服务器管理员</source>
        <translation>Server admin</translation>
    </message>
    <message>
        <source>注   册</source>
        <translation>&amp;Register</translation>
    </message>
    <message>
        <source>取   消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>用户名为空</source>
        <translation>The login name is empty.</translation>
    </message>
    <message>
        <source>密码与用户名相符.</source>
        <translation>The password must not be the login name.</translation>
    </message>
    <message>
        <source>两次密码不同，请重新输入</source>
        <translation>The passwords do not match. Please enter them again.</translation>
    </message>
    <message>
        <source>密码为空</source>
        <translation>The password is empty.</translation>
    </message>
    <message>
        <source>密码太短 (最少6个字符)</source>
        <translation>The password is too short (at least 6 characters).</translation>
    </message>
</context>
<context>
    <name>qb::TfrmSendMessage</name>
    <message>
        <source>消息:</source>
        <translation>Message:</translation>
    </message>
    <message>
        <source>颜色:</source>
        <translation>Colour:</translation>
    </message>
    <message>
        <source>确 定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取 消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>发送文本信息给: %1</source>
        <translation>Send Message to %1</translation>
    </message>
</context>
<context>
    <name>qb::TfrmServerListFilter</name>
    <message>
        <source>显示所有</source>
        <translation>Show all</translation>
    </message>
    <message>
        <source>服务器列表过滤器</source>
        <translation>Server List Filter</translation>
    </message>
    <message>
        <source> 服务器类型过滤 </source>
        <translation>Server type</translation>
    </message>
    <message>
        <source>显示所有类型</source>
        <translation>Show all types</translation>
    </message>
    <message>
        <source>只显示专用服务器</source>
        <translation>Only clan servers</translation>
    </message>
    <message>
        <source>只显示公共服务器</source>
        <translation>Only public servers</translation>
    </message>
    <message>
        <source> 密码过滤 </source>
        <translation>Password</translation>
    </message>
    <message>
        <source>只显示有密码服务器</source>
        <translation>Only servers with a password</translation>
    </message>
    <message>
        <source>只显示无密码服务器</source>
        <translation>Only servers without a password</translation>
    </message>
    <message>
        <source> 用户过滤 </source>
        <translation>Players</translation>
    </message>
    <message>
        <source>只显示空服务器</source>
        <translation>Only empty servers</translation>
    </message>
    <message>
        <source>只显示服务器至少</source>
        <translation>Only servers with at least</translation>
    </message>
    <message>
        <source>只显示服务器最大</source>
        <translation>Only servers with at most</translation>
    </message>
    <message>
        <source>只显示已满服务器</source>
        <translation>Only full servers</translation>
    </message>
    <message>
        <source>人</source>
        <translation>players</translation>
    </message>
    <message>
        <source>人 max.</source>
        <translation>players max.</translation>
    </message>
    <message>
        <source> 国家范围筛选 </source>
        <translation>Country</translation>
    </message>
    <message>
        <source> 服务器名称筛选 </source>
        <translation>Server name</translation>
    </message>
    <message>
        <source>显示服务器名包含</source>
        <translation>Name contains</translation>
    </message>
    <message>
        <source>显示服务器开始字符</source>
        <translation>Name starts with</translation>
    </message>
    <message>
        <source> 确 定 </source>
        <translation>OK</translation>
    </message>
    <message>
        <source> 取 消 </source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source> 显示所有 </source>
        <translation>Show all</translation>
    </message>
</context>
<context>
    <name>qb::TfrmSettings</name>
    <message>
        <source>选项设置</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>音频设备</source>
        <translation>Sound Devices</translation>
    </message>
    <message>
        <source>声音提示</source>
        <translation>Event Sounds</translation>
    </message>
    <message>
        <source>带  宽</source>
        <translation>Bandwidth</translation>
    </message>
    <message>
        <source> 其  他</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>应  用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>确  定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取  消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>音频接口</source>
        <translation>Sound system</translation>
    </message>
    <message>
        <source>录音设备</source>
        <translation>Recording device</translation>
    </message>
    <message>
        <source>播放设备</source>
        <translation>Playback device</translation>
    </message>
    <message>
        <source>更低的延迟</source>
        <translation>Lower latency</translation>
    </message>
    <message>
        <source>更好的音频质量</source>
        <translation>Better sound quality</translation>
    </message>
    <message>
        <source>强制 8 位录音</source>
        <translation>Force 8-bit recording</translation>
    </message>
    <message>
        <source>默认</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>检测文件</source>
        <translation>Test File</translation>
    </message>
    <message>
        <source>默认所有</source>
        <translation>All Defaults</translation>
    </message>
    <message>
        <source>禁用所有语音提示</source>
        <translation>Disable all event sounds</translation>
    </message>
    <message>
        <source>上传 (kbit/s)</source>
        <translation>Upload (kbit/s)</translation>
    </message>
    <message>
        <source>下载 (kbit/s)</source>
        <translation>Download (kbit/s)</translation>
    </message>
    <message>
        <source>禁用 Direct Input</source>
        <translation>Disable Direct Input</translation>
    </message>
    <message>
        <source>注意：禁用后热键改由 X 服务器读取，在某些全屏程序中可能无效。</source>
        <translation>Note: without Direct Input, hotkeys are read through the X server and may not work in some full-screen programs.</translation>
    </message>
    <message>
        <source>默认为拒绝好友信息</source>
        <translation>Block whispers by default</translation>
    </message>
    <message>
        <source>在系统栏显示图标</source>
        <translation>Show an icon in the system tray</translation>
    </message>
    <message>
        <source>打开 GameVoice 硬件支持</source>
        <translation>Enable GameVoice hardware support</translation>
    </message>
    <message>
        <source>窗口总在最前</source>
        <translation>Keep the window on top</translation>
    </message>
    <message>
        <source>默认游客名称</source>
        <translation>Default guest name</translation>
    </message>
    <message>
        <source>优先级</source>
        <translation>Priority</translation>
    </message>
    <message>
        <source>标准</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>高</source>
        <translation>High</translation>
    </message>
    <message>
        <source>  日志选项  </source>
        <translation>Logging</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Errors</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warnings</translation>
    </message>
    <message>
        <source>调试</source>
        <translation>Debug</translation>
    </message>
    <message>
        <source>文件名过长（最多 %1 个字节）</source>
        <translation>The file name is too long (at most %1 bytes).</translation>
    </message>
    <message>
        <source>选择 22050 hz 16 bits 波形文件</source>
        <translation>Choose a 22050 Hz 16-bit Wave File</translation>
    </message>
    <message>
        <source>录音文件已保存</source>
        <translation>The sound file plays correctly.</translation>
    </message>
    <message>
        <source>数值错误</source>
        <translation>Invalid value</translation>
    </message>
    <message>
        <source>简体中文</source>
        <translation>Simplified Chinese</translation>
    </message>
    <message>
        <source>繁體中文</source>
        <translation>Traditional Chinese</translation>
    </message>
    <message>
        <source>日本語</source>
        <translation>Japanese</translation>
    </message>
    <message>
        <source>한국어</source>
        <translation>Korean</translation>
    </message>
    <message>
        <source>中欧语言</source>
        <translation>Central European</translation>
    </message>
    <message>
        <source>西里尔文</source>
        <translation>Cyrillic</translation>
    </message>
    <message>
        <source>西欧语言</source>
        <translation>Western European</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>服务器文字编码</source>
        <translation>Server text encoding</translation>
    </message>
    <message>
        <source>文件名含有 %1 编码中没有的字符</source>
        <translation>The file name has characters that the %1 encoding lacks.</translation>
    </message>
    <message>
        <source>（一个密码）</source>
        <translation>(a password)</translation>
    </message>
    <message>
        <source>下列已保存的文字含有 %1 编码中没有的字符，或在 %1 中超出了字段长度：

%2

切换后，缺少的字符将存为“?”，过长的文字将被截短，无法完整保存的文件名、文件夹和设备将恢复默认。

仍要切换吗？</source>
        <translation>These stored texts have characters that the %1 encoding lacks, or are too long for their fields in %1:

%2

After the switch, missing characters will be stored as “?”, texts that are too long will be shortened, and file names, folders and devices that cannot be stored whole will return to their defaults.

Switch anyway?</translation>
    </message>
    <message>
        <source>在 Wayland 桌面上通过桌面门户使用全局热键</source>
        <translation>Use the desktop portal&apos;s global shortcuts on a Wayland desktop</translation>
    </message>
    <message>
        <source>桌面门户的全局快捷键</source>
        <translation>the desktop portal&apos;s global shortcuts</translation>
    </message>
    <message>
        <source>内核输入设备 (evdev)</source>
        <translation>the kernel&apos;s input devices (evdev)</translation>
    </message>
    <message>
        <source>X 服务器 (XInput 2)</source>
        <translation>the X server (XInput 2)</translation>
    </message>
    <message>
        <source>当前热键来源：%1</source>
        <translation>Hot keys now come from %1</translation>
    </message>
</context>
<context>
    <name>qb::TfrmShowConnectionInfo</name>
    <message>
        <source>昵     称:</source>
        <translation>Nickname:</translation>
    </message>
    <message>
        <source>登 陆 名:</source>
        <translation>Login name:</translation>
    </message>
    <message>
        <source>用户权限:</source>
        <translation>Server privileges:</translation>
    </message>
    <message>
        <source>当前频道:</source>
        <translation>Channel:</translation>
    </message>
    <message>
        <source>所在频道标志:</source>
        <translation>Channel privileges:</translation>
    </message>
    <message>
        <source>客户端版本:</source>
        <translation>Client version:</translation>
    </message>
    <message>
        <source>客户端系统:</source>
        <translation>Client platform:</translation>
    </message>
    <message>
        <source>已连接:</source>
        <translation>Connected for:</translation>
    </message>
    <message>
        <source>Ping:</source>
        <translation>Ping:</translation>
    </message>
    <message>
        <source>空闲:</source>
        <translation>Idle for:</translation>
    </message>
    <message>
        <source>丢失包:</source>
        <translation>Packet loss:</translation>
    </message>
    <message>
        <source>服务器发送包:</source>
        <translation>Packets sent by server:</translation>
    </message>
    <message>
        <source>服务器发送字节:</source>
        <translation>Bytes sent by server:</translation>
    </message>
    <message>
        <source>服务器接收包:</source>
        <translation>Packets received by server:</translation>
    </message>
    <message>
        <source>服务器接收字节:</source>
        <translation>Bytes received by server:</translation>
    </message>
    <message>
        <source>客户端 IP:</source>
        <translation>Client IP:</translation>
    </message>
    <message>
        <source> 连接信息</source>
        <translation>Connection Info</translation>
    </message>
    <message>
        <source>  用户信息  </source>
        <translation>Player</translation>
    </message>
    <message>
        <source>  连接信息  </source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>确   认(&amp;O)</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>隐藏</source>
        <translation>hidden</translation>
    </message>
</context>
<context>
    <name>qb::TfrmShowLocalConnection</name>
    <message>
        <source> 本机连接状态 </source>
        <translation>Local Connection</translation>
    </message>
    <message>
        <source>  统  计  </source>
        <translation>Totals</translation>
    </message>
    <message>
        <source>发送包:</source>
        <translation>Packets sent:</translation>
    </message>
    <message>
        <source>发送字节:</source>
        <translation>Bytes sent:</translation>
    </message>
    <message>
        <source>接收包:</source>
        <translation>Packets received:</translation>
    </message>
    <message>
        <source>接收字节:</source>
        <translation>Bytes received:</translation>
    </message>
    <message>
        <source> 带  宽 </source>
        <translation>Bandwidth</translation>
    </message>
    <message>
        <source>最后一秒</source>
        <translation>Last second</translation>
    </message>
    <message>
        <source>进:</source>
        <translation>In:</translation>
    </message>
    <message>
        <source>出:</source>
        <translation>Out:</translation>
    </message>
    <message>
        <source>最后一分</source>
        <translation>Last minute</translation>
    </message>
    <message>
        <source>确  定(&amp;O)</source>
        <translation>&amp;OK</translation>
    </message>
</context>
<context>
    <name>qb::TfrmShowPermissions</name>
    <message>
        <source> 管理员 </source>
        <translation>Server admin</translation>
    </message>
    <message>
        <source> 频道管理员 </source>
        <translation>Channel admin</translation>
    </message>
    <message>
        <source> 操作员 </source>
        <translation>Operator</translation>
    </message>
    <message>
        <source> 发言者 </source>
        <translation>Voice</translation>
    </message>
    <message>
        <source> 注册用户 </source>
        <translation>Registered</translation>
    </message>
    <message>
        <source> 匿名者 </source>
        <translation>Anonymous</translation>
    </message>
    <message>
        <source> 显示用户权限</source>
        <translation>Permissions</translation>
    </message>
    <message>
        <source>  用户类型  </source>
        <translation>Player class</translation>
    </message>
    <message>
        <source>确    定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>qb::TfrmShowServerInfo</name>
    <message>
        <source>   运行时间:</source>
        <translation>Uptime:</translation>
    </message>
    <message>
        <source>服务器发送包:</source>
        <translation>Packets sent by server:</translation>
    </message>
    <message>
        <source>服务器发送字节:</source>
        <translation>Bytes sent by server:</translation>
    </message>
    <message>
        <source>服务器接收包:</source>
        <translation>Packets received by server:</translation>
    </message>
    <message>
        <source>服务器接收字节:</source>
        <translation>Bytes received by server:</translation>
    </message>
    <message>
        <source>服务器版本:</source>
        <translation>Server version:</translation>
    </message>
    <message>
        <source>在线用户数:</source>
        <translation>Players online:</translation>
    </message>
    <message>
        <source>合计登陆数:</source>
        <translation>Total logins:</translation>
    </message>
    <message>
        <source>输入带宽 (最后一秒):</source>
        <translation>Incoming (last second):</translation>
    </message>
    <message>
        <source>输出带宽 (最后一秒):</source>
        <translation>Outgoing (last second):</translation>
    </message>
    <message>
        <source>输入带宽 (最后一分):</source>
        <translation>Incoming (last minute):</translation>
    </message>
    <message>
        <source>输出带宽 (最后一分):</source>
        <translation>Outgoing (last minute):</translation>
    </message>
    <message>
        <source> @ 服务器信息</source>
        <translation>Server Info</translation>
    </message>
    <message>
        <source> 确  定(&amp;O)</source>
        <translation>&amp;OK</translation>
    </message>
</context>
<context>
    <name>qb::TfrmSoundSettings</name>
    <message>
        <source>关闭本机测试模式</source>
        <translation>Stop Loopback Test</translation>
    </message>
    <message>
        <source>激活本机测试模式</source>
        <translation>Start Loopback Test</translation>
    </message>
    <message>
        <source>  声音设置</source>
        <translation>Sound Settings</translation>
    </message>
    <message>
        <source>最小</source>
        <translation>Min</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>最大</source>
        <translation>Max</translation>
    </message>
    <message>
        <source> 热键通话</source>
        <translation>Push to talk</translation>
    </message>
    <message>
        <source> 语音激活</source>
        <translation>Voice activation</translation>
    </message>
    <message>
        <source>降噪</source>
        <translation>Noise suppression</translation>
    </message>
    <message>
        <source>关</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>低</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>中</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>高</source>
        <translation>High</translation>
    </message>
    <message>
        <source>回声消除</source>
        <translation>Echo cancellation</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>高灵敏度</source>
        <translation>High sensitivity</translation>
    </message>
    <message>
        <source>低灵敏度</source>
        <translation>Low sensitivity</translation>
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
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>%1（桌面：%2）</source>
        <translation>%1 (desktop: %2)</translation>
    </message>
    <message>
        <source>未指定</source>
        <translation>Not assigned</translation>
    </message>
</context>
</TS>

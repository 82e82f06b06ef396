# Windows 显示的程序、服务、防火墙规则和虚拟显示器名称。

## Windows 显示的名称

win-name-host = { brand }
win-name-service = { brand }服务
win-name-setup = { brand }安装程序
win-service-description = 允许其他设备通过{ brand }连接到这台电脑。
win-virtual-display = { brand }虚拟显示器

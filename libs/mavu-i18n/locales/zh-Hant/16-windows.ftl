# Windows 顯示的程式、服務、防火牆規則和虛擬顯示器名稱。

## Windows 顯示的名稱

win-name-host = { brand }
win-name-service = { brand }服務
win-name-setup = { brand }安裝程式
win-service-description = 讓其他裝置透過{ brand }連線到這台電腦。
win-virtual-display = { brand }虛擬顯示器

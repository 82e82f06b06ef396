# 主機端提示面板：連線要求、登入要求、連線視窗。

## 連線視窗：各台已連線裝置正在做什麼

prompt-row-control = 正在控制
prompt-row-view = 正在檢視
prompt-row-files = 正在傳輸檔案
prompt-row-console = 主控台
prompt-row-ports = 連接埠轉送

## 連線到這台電腦的要求

# $name：提出要求的裝置。
prompt-request-control = 「{ $name }」想要控制這台電腦
prompt-request-view = 「{ $name }」想要檢視這台電腦
prompt-request-files = 「{ $name }」想要傳輸檔案到這台電腦
prompt-request-console = 「{ $name }」想要開啟這台電腦的主控台
prompt-request-ports = 「{ $name }」想要轉送這台電腦的連接埠
# $id：對方裝置的 ID。
prompt-peer-id = 對方的裝置 ID：{ $id }
prompt-view-to-control = 對方正在檢視這台電腦，並要求取得控制權
# 後面接著用於比對的簡短代碼。
prompt-confirm-code = 請確認對方螢幕上顯示的是這組代碼：
# $seconds：距離要求自動拒絕的時間。
prompt-auto-deny = { $seconds } 秒後自動拒絕
prompt-accept = 接受

## 新裝置正在登入這台電腦的帳號

prompt-login-title = 新裝置「{ $name }」正在登入這台電腦的帳號
prompt-login-not-you = 如果這不是您本人，請拒絕並變更您的帳號密碼
prompt-login-locked = 已設定鎖定密碼：請解鎖{ brand }後再允許

## 連線視窗：誰已連線

prompt-peer-yours = 您的一台裝置
prompt-peer-temporary = 裝置 ID { $id } · 臨時密碼
prompt-peer-fixed = 裝置 ID { $id } · 固定密碼
prompt-peer-accepted = 裝置 ID { $id } · 已在這台電腦上接受
prompt-peer-other = 裝置 ID { $id }
prompt-allow-control = 允許控制
prompt-allow-control-tip = 讓對方使用這台電腦的鍵盤和滑鼠
prompt-view-only-tip = 對方可以看到螢幕，但無法控制
prompt-disconnect-all = 全部中斷連線
# $name：使用中的 USB 裝置。
prompt-row-usb = USB 裝置「{ $name }」
# $count：排在此要求之後的要求數。
prompt-more-requests = 還有 { $count } 個要求

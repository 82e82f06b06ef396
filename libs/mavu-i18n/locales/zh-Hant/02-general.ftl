# 工作階段類型、畫質預設組合、收到的檔案存放位置、一般錯誤。

## 工作階段類型
## 連線的用途。

kind-control = 遠端控制
kind-view = 檢視螢幕
kind-files = 傳輸檔案
kind-console = 主控台
kind-ports = 連接埠轉送
kind-manage = 管理連線

## 畫質預設組合
## 先是簡短名稱，接著各有一行說明。

quality-auto = 自動
quality-smooth = 流暢
quality-balanced = 平衡
quality-sharp = 清晰
quality-saver = 節省數據
quality-game = 遊戲
quality-custom = 自訂
quality-auto-hint = 隨網路狀況變化自動調整
quality-smooth-hint = 流暢優先，細節其次
quality-balanced-hint = 兼顧細節與流暢
quality-sharp-hint = 細節最豐富，適合文字和靜態影像
quality-saver-hint = 在慢速或計量付費的連線上使用較少數據
quality-game-hint = 延遲最低、影格速率高，適合遊戲
quality-custom-hint = 自行選擇解析度、影格速率和位元速率

## 收到的檔案存放位置
## 用作 hp-file-received 中的 $place。

place-desktop = 桌面
place-downloads = 下載

## 一般錯誤

# 將錯誤與其原因串接起來。$context：正在執行的動作；$cause：失敗原因。
error-cause = { $context }：{ $cause }
error-internal = 內部錯誤

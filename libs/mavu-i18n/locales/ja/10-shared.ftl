# メインアプリ: 共通の語句（ボタン、メニュー項目）と言語設定。

## 言語と診断の設定

settings-language = 言語
settings-language-system = システムと同じ
settings-diagnostics = 診断
settings-diagnostics-note = 匿名のクラッシュレポートを送信して、{ brand }の改善に協力する

## トレイとメニューバーのメニュー

tray-open = { brand }を開く
tray-service-not-running = バックグラウンドサービスが実行されていません
tray-copy-id = デバイスIDをコピー
# $id: このコンピューターのデバイスID。
tray-copy-id-value = デバイスIDをコピー（{ $id }）
tray-lock-now = 今すぐロック
tray-quit = { brand }を終了
# $count: オンになっている転送の数。
tray-ports = ポート転送（{ $count }件がオン）
tray-ports-off = ポート転送はオフです
tray-quit-ports = 終了してポート転送を停止
# $place: Mac では「menubar」、それ以外では「tray」。
tray-ports-kept =
    ポート転送は引き続き動作します。{ brand }は{ $place ->
        [menubar] メニューバー
       *[tray] システムトレイ
    }に常駐します。

## ボタンなどの共通の語句

ui-cancel = キャンセル
ui-close = 閉じる
ui-retry = 再試行
ui-got-it = わかりました
ui-more = その他
ui-back = 戻る
ui-rename = 名前を変更
ui-search = 検索
ui-remove = 削除
ui-open = 開く
ui-deny = 拒否
ui-allow = 許可
ui-disconnect = 切断
ui-reconnect = 再接続
ui-settings = 設定
ui-my-devices = マイデバイス
ui-this-device = このデバイス
# $error: 発生した問題。
ui-failed = 失敗しました：{ $error }
ui-cancelled = キャンセルしました
ui-connecting = 接続しています…
ui-view-only = 表示のみ
ui-download = ダウンロード
ui-upload = アップロード
ui-sign-in = サインイン
ui-sign-up = 新規登録
ui-sign-out = サインアウト
ui-name = 名前
ui-passwords-differ = パスワードが一致しません
ui-copy = コピー
ui-copied = コピーしました
ui-save = 保存
ui-delete = 削除
ui-connect = 接続
ui-done = 完了

## 他のデバイスが接続しているときの終了

# $count: このコンピューターに接続しているデバイスの数、$name: 1 台だけのときのそのデバイス。
quit-while-hosting =
    { $count ->
        [1] 「{ $name }」がこのコンピューターに接続しています。終了すると切断されます。
       *[other] { $count }台のデバイスがこのコンピューターに接続しています。終了するとすべて切断されます。
    }

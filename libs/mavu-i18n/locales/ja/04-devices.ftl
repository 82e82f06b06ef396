# メインアプリ: マイデバイスとポート転送。

## ナビゲーションとお気に入り

nav-assist = リモートサポート
fav-title = お気に入り
fav-add = お気に入りに追加
fav-remove = お気に入りから削除
fav-forget-password = 保存したパスワードを削除

## マイデバイス: 一覧

dev-no-match = 検索に一致するデバイスはありません
dev-badge-more = その他
# デバイスのカードに表示される入口。
dev-entry-files = ファイル
dev-entry-view = 表示
dev-entry-ports = ポート
# $label: 上の入口のいずれか、$count: 開いている数。
dev-entry-with-count = { $label }（{ $count }）
dev-copy-id = デバイスIDをコピー
dev-remove-from-account = アカウントから削除
dev-change-fixed-password = 固定パスワードを変更
dev-set-fixed-password = 固定パスワードを設定
dev-hosting-off = リモートアクセス：オフ
dev-hosting-on = リモートアクセス：オン
dev-signed-out-note = サインインすると、アカウントのデバイスがここに表示されます。
dev-sign-in-up = サインインまたは新規登録
# $total: アカウントのデバイス数。
dev-count = { $total }台のデバイス
# $total: デバイス数、$online: そのうちオンラインの数。
dev-count-online = { $total }台のデバイス · { $online }台がオンライン
dev-refreshing = 更新しています…
dev-refresh = 更新
dev-offline = オフライン
dev-online = オンライン
dev-checking = 確認しています…
dev-status-unknown = 状態不明
dev-show-window = ウィンドウを表示
dev-show-all-count = すべて表示（{ $count }）
# $count: このデバイスでオンになっているポート転送の数。
dev-ports-open = { $count }個のポートを転送中
dev-empty-note = アカウントでサインインしたデバイスがここに表示されます。

## マイデバイス: デバイスの詳細

dev-config = 構成
dev-info-model = モデル
dev-info-system = システム
dev-info-cpu = プロセッサー
dev-info-gpu = グラフィックス
dev-info-memory = メモリー
dev-info-screens = ディスプレイ
dev-info-mac = MACアドレス
dev-info-hostname = コンピューター名
dev-info-version = { brand }のバージョン
# リストの項目の間に入ります（例: 2 つのディスプレイサイズ）。
dev-list-separator = { "、" }
# $name: デバイスの名前。
dev-remove-title = 「{ $name }」をアカウントから削除しますか？
dev-remove-body = デバイスにはインストールされたままですが、再びサインインするまでアカウントには表示されなくなります。
# $peer: 接続しているデバイス。
dev-in-use = { $peer }が使用中
# $device: 接続を終了しようとしたデバイス。
dev-end-failed = 「{ $device }」の接続を終了できませんでした
dev-end-update = ここから接続を終了するには、「{ $device }」の{ brand }をアップデートしてください
dev-end-offline = 「{ $device }」はオフラインです
dev-end-gone = その接続はすでに終了しています
dev-details = 詳細

## マイデバイス: スマートフォンとタブレット

dev-phones = スマートフォンとタブレット
dev-control-only = 操作のみ可能（操作される側にはなりません）
dev-phone-note = アカウントのスマートフォンやタブレットからコンピューターを操作できますが、スマートフォンやタブレット自体を操作することはできません。
# $date: 最後に使用した日時。
dev-phone-last = 最終使用：{ $date }
dev-remove-phone-body = このスマートフォンまたはタブレットは、アカウントからサインアウトされます。

## ポート転送: プリセットと例

pf-preset-rdp = リモートデスクトップ（RDP）
pf-preset-web = Webページ
pf-preset-web-port = Webページ（ポート{ $port }）
pf-demo-screen-sharing = 画面共有
pf-demo-nas = NAS管理ページ
pf-test-rule = テスト転送（ポート{ $port }）
# ユーザーが名前を付けなかった転送の名前。
pf-default-name = ポート{ $port }
pf-open-browser = ブラウザーで開く
pf-open-screen-sharing = 画面共有を開く
pf-open-rdp = リモートデスクトップを開く
# $target: リモート側のアドレスとポート、$device: リモートデバイス、$local: このコンピューター上のアドレス。
pf-sentence = 「{ $device }」の{ $target }に、このコンピューターの{ $local }でアクセスできます
# $address: 接続先のローカルアドレス。
pf-hint-rdp-mac = Windows App（Microsoft リモート デスクトップ）で、{ $address }をPCとして追加してください
pf-hint-rdp-win = 「リモート デスクトップ接続」で{ $address }に接続してください
pf-hint-ssh = 接続コマンド：ssh -p { $port } localhost
pf-hint-vnc = VNCビューアーで{ $address }に接続してください

## ポート転送: 1 台のデバイスのページ

pf-page-intro = 「{ $name }」のサービスを、このコンピューター上で動いているかのように利用できます。
pf-page-info = 転送したポートは、このアプリが開いていて、リモートデバイスがオンラインの間だけ機能します。
pf-idle = 未使用
# $route: ネットワーク経路（例:「P2P（IPv6）」）。
pf-connected = 接続済み · { $route }
# $ms: 往復時間（ミリ秒）。
pf-connected-rtt = 接続済み · { $route } · { $ms } ms
pf-update-host = リモートデバイスを更新できませんでした：{ $error }
pf-retrying = 再試行しています…
pf-add = 転送を追加
pf-device-offline = デバイスがオフライン
pf-empty = 転送中のポートはまだありません
# $name: プリセットの名前、$port: そのポート。
pf-add-preset-tip = { $name }を転送（ポート{ $port }）
pf-off = オフ
pf-waiting = デバイスを待っています…
pf-paused = 「{ $device }」がオフラインのため一時停止中
pf-resume = 再開
pf-ready = 準備完了
# $count: 開いている接続の数、$down と $up: 受信・送信したデータ量（書式設定済み）。
pf-traffic = { $count }件の接続 · ↓ { $down } · ↑ { $up }
pf-edit = 編集
pf-turn-off = オフにする
pf-turn-on = オンにする
pf-copy-local = ローカルアドレスをコピー
pf-delete-title = 「{ $name }」を削除しますか？

## ポート転送: 追加と編集

pf-host-required = リモートアドレスを入力してください
pf-port-range = 1〜65535のポート番号を入力してください
pf-local-range = 1〜65535のローカルポート番号を入力してください
pf-local-taken = このコンピューターのポート{ $port }はすでに使用されています
pf-edit-title = 転送を編集
pf-add-title = 転送を追加
pf-custom = カスタム
pf-name-hint = 名前（省略可）
pf-remote-address = リモートアドレス
pf-remote-address-tip = リモートデバイスから見たアドレスです。そのデバイス自体で動いているサービスには localhost を使用してください。
pf-remote-port = リモートポート
pf-local-port = ローカルポート
# $value: 入力例。
pf-example = 例：{ $value }
# $local: ローカルポート、$target: リモート側の転送先。
pf-summary = localhost:{ $local } → { $target }

## ポート転送: 概要と終了

pf-turn-all-off = すべてオフにする
pf-overview-info = ポート転送を使うと、リモートデバイス上のサービスにこのコンピューターからアクセスできます。
pf-none-on = オンになっている転送はありません
# $count: オンになっている転送の数。
pf-quit-title = { $count }件の転送がまだオンになっています
pf-quit-body = 終了するとポート転送はオフになります。代わりに、アプリをバックグラウンドで実行したままにすることもできます。
pf-keep-running = 実行を続ける
pf-quit-stop = 停止して終了

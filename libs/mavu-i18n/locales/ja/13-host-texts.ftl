# ホストから送られてコントローラーに表示されるテキスト、コンソール、
# ホストで確認されるポート転送、画面キャプチャと仮想ディスプレイ。

## ホストから送られ、コントローラーに表示される

host-ended = リモートコンピューターが接続を終了しました
# $device: 接続を終了したユーザーのデバイス。
host-ended-by-device = 「{ $device }」によって切断されました
host-no-video = リモートコンピューターで映像のエンコードを開始できませんでした。もう一度接続してください
host-no-user = リモートコンピューターにサインインしているユーザーがいません
# $kind: 接続の種類（例:「コンソール」）。
host-kind-unsupported = リモートコンピューターは{ $kind }に対応していません
host-view-only-refused = 表示のみのモードでは利用できません
host-view-only-forced = リモートコンピューターでは表示のみが許可されています
host-control-denied = 相手側が操作のリクエストを拒否したか、応答しませんでした
host-switched-to-view = 相手側が表示のみに切り替えました
host-switched-to-control = 相手側が操作を許可しました
host-mac-no-gamepad = Macのホストでは、ゲームコントローラーはまだサポートされていません
host-no-gamepad-driver = リモートコンピューターにゲームコントローラーのドライバーがインストールされていません
host-mac-no-privacy = Macのホストでは、プライバシースクリーンはまだサポートされていません
host-vd-no-driver-installed = リモートコンピューターに仮想ディスプレイのドライバーがインストールされていません
host-vd-no-driver = リモートコンピューターで利用できる仮想ディスプレイのドライバーがありません
host-vd-unsupported-system = このコンピューターのシステムは仮想ディスプレイに対応していません
host-vd-unsupported = 仮想ディスプレイはサポートされていません
host-vd-busy = 仮想ディスプレイは使用中です。しばらくしてからもう一度お試しください
host-vd-in-use = 別の接続が仮想ディスプレイを使用しています
host-vd-installing = 仮想ディスプレイのドライバーをインストール中です。しばらくしてからもう一度お試しください
host-mac-screen-permission = 相手のMacで{ brand }の画面収録が許可されていません。そのMacで、システム設定 → プライバシーとセキュリティ → 画面収録とシステムオーディオ録音 → { brand }をオンにしてください。
host-mac-input-permission = 相手のMacがキーボードとマウスの操作を受け付けていません。そのMacで、システム設定 → プライバシーとセキュリティ → アクセシビリティ → { brand }をオンにしてください。

## プライバシースクリーン

# プライバシースクリーンがオンの間、ホスト自身の画面に表示されます。
privacy-notice = このコンピューターはリモートで使用されています。プライバシー保護のため、画面は非表示になっています。
privacy-unsupported = プライバシースクリーンを利用できません：{ $error }

## ホストのコンソール

console-no-user = リモートコンピューターにサインインしているユーザーがいないため、コンソールを開けません
console-cannot-start = コマンドラインを起動できませんでした
console-cannot-start-pty = コマンドラインを起動できませんでした（openpty）
console-cannot-start-as-user = サインイン中のユーザーとしてコマンドラインを起動できませんでした
console-powershell-failed = PowerShellを起動できませんでした：{ $error }

## ホストで確認されるポート転送

ports-port-zero = ポートに0は指定できません
ports-bad-target = 転送先のアドレスが無効です
# $host: 名前解決したホスト名。
ports-host-not-found = リモートコンピューターで「{ $host }」が見つかりません
ports-resolve-timeout = リモートコンピューターで「{ $host }」の名前解決がタイムアウトしました
ports-target-not-allowed = このアドレスは転送できません
ports-nothing-listening = リモートコンピューターのポート{ $port }では何も実行されていません
# $target: アドレスとポート、$error: システムのエラー。
ports-connect-failed = リモートコンピューターから{ $target }に接続できません：{ $error }
ports-connect-timeout = リモートコンピューターから{ $target }への接続がタイムアウトしました

## 画面キャプチャと仮想ディスプレイ

screen-recording-unavailable = 画面収録の権限が許可されていないか、利用できません：{ $error }
# 仮想ディスプレイの名前。$number: 1、2、…
vd-name = { brand } 仮想ディスプレイ { $number }
vd-driver-not-bundled = このインストールには仮想ディスプレイのドライバーが含まれていません
vd-driver-declined = 仮想ディスプレイのドライバーのインストールが拒否されました
# $class: 見つからないシステムのクラス。
vd-mac-unsupported = このMacのシステムは仮想ディスプレイに対応していません（{ $class }がありません）
vd-create-failed = 仮想ディスプレイを作成できませんでした
vd-bad-resolution = 仮想ディスプレイの解像度が無効です
vd-size-refused = 仮想ディスプレイは{ $width }×{ $height }に対応していません
vd-did-not-appear = 仮想ディスプレイが表示されませんでした

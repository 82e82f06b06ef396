# バックグラウンドサービス（エージェント）、Windows インストーラーとセットアップ画面。

## バックグラウンドサービス
## 要求された操作を実行できないときにサービスが示す理由。

agent-no-server = サーバーが設定されていません
# $error: ネットワークエラー。
agent-cannot-reach-server = サーバーに接続できません：{ $error }
agent-session-invalid = セッションが無効か、有効期限が切れています
agent-session-mismatch = セッションの検証に失敗しました
agent-connection-refused = 接続が拒否されました
agent-held = 所有者によって切断されました。続けるには、もう一度接続してください。
agent-same-account-only = コンソールとポート転送は、同じアカウントのデバイス間でのみ使用できます
agent-previous-still-open = 前の接続がまだ終了していません。しばらくしてからもう一度お試しください
# macOS の権限。システム設定内の経路は手順の間に「→」を使います。
agent-mac-needs-screen = 「画面収録」の権限が必要です：システム設定 → プライバシーとセキュリティ → 画面収録 で「{ brand }」をオンにしてください
agent-mac-needs-accessibility = このMacを操作するには「アクセシビリティ」の権限が必要です：システム設定 → プライバシーとセキュリティ → アクセシビリティ で「{ brand }」をオンにしてください
agent-mac-needs-both = 「画面収録」と「アクセシビリティ」の権限が必要です：システム設定 → プライバシーとセキュリティ で「{ brand }」をオンにしてください
agent-x-no-display = X ディスプレイがありません：{ brand } に DISPLAY が設定されていないため、この画面を共有することも操作することもできません
agent-x-display-unreachable = X ディスプレイ { $display } を開けないため、この画面を共有することも操作することもできません
agent-x-no-shm = X ディスプレイに MIT-SHM 拡張がないため、この画面を共有できません
agent-x-no-xtest = X ディスプレイに XTEST 拡張がないため、このコンピュータを操作できません
agent-x-no-shm-xtest = X ディスプレイに MIT-SHM 拡張も XTEST 拡張もないため、この画面を共有することも操作することもできません
agent-busy-sign-in = このコンピューターはリモート操作中のため、アカウントにリンクできません。相手側が切断してからサインインしてください
agent-busy-switch = このコンピューターはリモート操作中のため、この機能をオンにできません。相手側が切断してからオンにしてください
agent-busy-password = このコンピューターはリモート操作中のため、パスワードを設定できません。相手側が切断してから設定してください
agent-busy-login-request = このコンピューターはリモート操作中のため、ここではサインインリクエストを処理できません
agent-not-online-yet = まだサーバーに接続されていません。しばらくしてからもう一度お試しください
agent-not-signed-in = このコンピューターはアカウントにサインインしていません
# $min: 最小文字数。
agent-password-too-short = パスワードは{ $min }文字以上にしてください
agent-password-too-long = パスワードは{ $max }文字以内にしてください
agent-password-unusable = パスワードには表示できる文字だけを使えます（改行やタブなどの制御文字は使えません）
agent-update-check-failed = アップデートを確認できませんでした。ネットワークを確認してください
agent-update-not-started = インストールが開始されませんでした
# コンピューターをスリープさせない理由としてシステムに表示されます。
agent-awake-reason = { brand }はリモート接続のため、このコンピューターをスリープさせないようにしています

## Windows インストーラー: メッセージとダイアログ

# $error: 発生した問題。
setup-failed = セットアップに失敗しました：{ $error }
setup-guard-restored = 前回のアップデートが中断されたため、以前のバージョンに戻しました
setup-update-unfinished = 以前のアップデートが完了していません。もう一度セットアップを実行して完了してください。
# $version: インストールされたバージョン。
setup-updated = { brand }をバージョン{ $version }にアップデートしました
# $from: インストール済みのバージョン、$version: 新しいバージョン、$path: インストール先フォルダー。
setup-confirm-update =
    { brand }をバージョン{ $from }から{ $version }にアップデートしますか？
    インストール先フォルダー：{ $path }
setup-confirm-install =
    { brand } { $version }をインストールしますか？
    インストール先フォルダー：{ $path }
setup-installed = { brand }がインストールされました
setup-confirm-uninstall = このコンピューターから{ brand }を削除しますか？
setup-uninstalled = このコンピューターから{ brand }を削除しました
# スタートメニューのショートカットの説明。
setup-shortcut-description = どこからでもコンピューターにアクセスして操作できます

## Windows インストーラー: セットアップ画面

setup-window-title = { brand } セットアップ
# ウィンドウタイトルの下のサブタイトル。
setup-sub-version = バージョン{ $version }
setup-sub-update = { $from }から{ $version }へのアップデート
setup-sub-same = バージョン{ $version }はすでにインストールされています
# $installed: このコンピューターにすでにある新しいバージョン。
setup-sub-newer = より新しいバージョン（{ $installed }）がすでにインストールされています
# メインのボタン。
setup-install = インストール
setup-update = アップデート
setup-reinstall = 再インストール
setup-open = { brand }を開く
# $version: このセットアップがインストールする古いバージョン。
setup-downgrade = それでもバージョン{ $version }をインストール
# $terms と $privacy は setup-legal-terms と setup-legal-privacy のリンクです。
setup-legal = インストールすると、{ $terms }および{ $privacy }に同意したものとみなされます。
setup-legal-terms = 利用規約
setup-legal-privacy = プライバシーポリシー
setup-notice-incoming = インストール後は、あなたが許可すると、他のデバイスがこのコンピューターに接続できるようになります。
setup-notice-busy = { brand }は使用中です。アップデート中は、開いている接続が閉じられます。
setup-notice-components = 仮想ディスプレイとUSBデバイス用のドライバーも同時にインストールされます。
setup-progress-install = インストールしています…
setup-progress-update = アップデートしています…
# インストール中に表示される手順。
setup-step-prepare = 準備中
setup-step-files = ファイルをコピー中
setup-step-start = サービスを開始中
setup-step-components = コンポーネントをインストール中
setup-step-finish = 仕上げ中
setup-done-install = { brand }を使用する準備ができました
setup-done-update = バージョン{ $version }にアップデートしました
setup-done = 完了
setup-close = 閉じる
setup-failed-install = インストールに失敗しました
setup-failed-update = アップデートに失敗しました
# インストールに失敗した理由。
setup-reason-start = サービスを開始できませんでした。
setup-reason-files = 一部のファイルを置き換えられませんでした。{ brand }を閉じてから、もう一度お試しください。
setup-reason-disk = ディスクの空き容量が不足しています。
# $code: エラーコード。
setup-reason-other = 問題が発生しました（コード{ $code }）。
# コンピューターがどの状態になったか。
setup-outcome-restored = 以前のバージョンが復元され、引き続き動作します。
setup-outcome-clean = このコンピューターには何も変更が加えられていません。
setup-retry = 再試行
setup-view-log = ログを表示
setup-copy-details = 詳細をコピー
setup-copied = コピーしました

## Windows インストーラー: アンインストール

setup-uninstall-title = { brand }のアンインストール
setup-uninstall-body = このコンピューターから{ brand }を削除します。他のデバイスからこのコンピューターに接続できなくなります。
setup-uninstall-purge = 設定とログも削除する
setup-uninstall = アンインストール
setup-cancel = キャンセル
setup-uninstall-notice-incoming = このコンピューターに接続しているユーザーがいます。アンインストールすると切断されます。
setup-uninstalling = アンインストールしています…
setup-unstep-stop = サービスを停止中
setup-unstep-components = コンポーネントを削除中
setup-unstep-files = ファイルを削除中
setup-uninstalled-title = { brand }をアンインストールしました
setup-uninstalled-kept = 再インストールに備えて、設定は保持されています。
setup-uninstalled-purged = 設定とログも削除されました。
setup-uninstall-failed-title = アンインストールに失敗しました
setup-uninstall-failed-body = 一部を削除できませんでした。コンピューターを再起動してから、もう一度お試しください。

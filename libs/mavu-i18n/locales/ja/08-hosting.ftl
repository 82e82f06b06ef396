# メインアプリ: ロックパスワード、接続ログ、ホストとしてのこのコンピューター、アップデート。

## ロックパスワード
## このコンピューター上のアプリの設定を保護するパスワード。

lock-wrong-password = ロックパスワードが違います
lock-current-wrong = 現在のロックパスワードが違います
lock-save-failed = ロックパスワードを保存できませんでした
lock-locked = { brand }はロックされています
lock-password = ロックパスワード
lock-unlock = ロックを解除
# $seconds: 次に試せるようになるまでの秒数。
lock-wait = 試行回数が多すぎます。{ $seconds }秒お待ちください
lock-forgot = パスワードをお忘れですか？
lock-title-set = ロックパスワードを設定
lock-title-change = ロックパスワードを変更
lock-title-disable = ロックパスワードをオフにする
lock-title-forgot = ロックパスワードを忘れた場合
# $min: 最小文字数。
lock-hint-new = 新しいパスワード（{ $min }文字以上）
lock-hint-repeat = 新しいパスワードを再入力
lock-hint-current = 現在のパスワード
lock-hint-new-password = { $min }文字以上
lock-set-caption = ロックパスワードを設定すると、このコンピューターで他の人が{ brand }を開いて設定を変更するのを防げます。
lock-forgot-body = ロックパスワードは復元できません。リセットするには、このコンピューターでアカウントからサインアウトしてください。
lock-sign-out-body = サインアウトするとロックパスワードが削除され、このコンピューターはアカウントから外れます。その後、もう一度サインインできます。
lock-ok = OK
lock-reset-sign-out = サインアウトしてリセット
lock-too-short = ロックパスワードは{ $min }文字以上にしてください
lock-on = ロックパスワードはオンです
lock-turn-off = オフにする
lock-change = 変更
lock-set = 設定
lock-notify-connections = ロック中の接続を通知する
lock-security-note = ロックパスワードはこのアプリの設定を保護するものです。接続用のパスワードの代わりにはなりません。

## 接続ログ

log-not-me-own = 心当たりがない場合は、アカウントのパスワードを変更し、見覚えのないデバイスを削除してください。
# $peer: 対象のデバイス。
log-not-me-removed = 「{ $peer }」をアカウントから削除しました
log-not-me-disconnected = 「{ $peer }」を切断しました
# $via: 許可された方法（例:「一時パスワード」）。
log-other-account-via = 別のアカウント · { $via }
log-not-me = 心当たりがありません
log-title = 接続ログ
log-show-all = すべて表示
log-load-more = さらに読み込む
log-demo-office = オフィスのPC
log-remove-title = 「{ $peer }」をアカウントから削除しますか？
log-remove-body = そのデバイスはサインアウトされ、もう一度サインインするまでアカウントを使用できなくなります。
# $host: 接続先のデバイス。
log-disconnect-title = 「{ $peer }」を切断しますか？
log-disconnect-body-fixed = 固定パスワードを使えば、引き続き「{ $host }」に接続できます。接続させないようにするには、そのパスワードを変更してください。
log-disconnect-body = 「{ $host }」への接続はただちに終了します。
log-empty = 接続はまだありません
log-other-account = 別のアカウント
log-ending = 終了しています…
log-ongoing = 接続中
# ログの日時。$month: 1〜12、$day: 日、$time: 例 14:05。
log-when =
    { $month ->
        [1] 1月
        [2] 2月
        [3] 3月
        [4] 4月
        [5] 5月
        [6] 6月
        [7] 7月
        [8] 8月
        [9] 9月
        [10] 10月
        [11] 11月
       *[12] 12月
    }{ $day }日 { $time }
# 前年以前のログ用の、年を含む日時。
log-when-year =
    { $year }年{ $month ->
        [1] 1月
        [2] 2月
        [3] 3月
        [4] 4月
        [5] 5月
        [6] 6月
        [7] 7月
        [8] 8月
        [9] 9月
        [10] 10月
        [11] 11月
       *[12] 12月
    }{ $day }日 { $time }
log-duration-under-minute = 1分未満
log-duration-minutes = { $minutes }分
log-duration-hours = { $hours }時間
log-duration-hours-minutes = { $hours }時間{ $minutes }分

## ホストとしてのこのコンピューター: 状態

hp-off = リモートアクセスはオフです
hp-controlled-by = 「{ $peer }」が操作中
hp-viewed-by = 「{ $peer }」が表示中
# $count: このコンピューターへの接続の数。
hp-connections = { $count }件の接続
hp-no-server = サーバーに接続できません
hp-update-required = アップデートが必要です
hp-ready = 接続を受け付ける準備ができました
# $name: ファイル、$place: place-desktop または place-downloads。
hp-file-received = 「{ $name }」を{ $place }に受信しました
hp-no-response = バックグラウンドサービスが応答しません
hp-fixed-saved = 固定パスワードを保存しました
hp-fixed-cleared = 固定パスワードを削除しました
hp-no-agent = バックグラウンドサービスが実行されていません
hp-on-connecting = オンにしています…
hp-turned-off = リモートアクセスがオフになりました

## ホストとしてのこのコンピューター: macOS の権限

hp-perm-screen = 画面収録
hp-perm-accessibility = アクセシビリティ
hp-perm-missing = 未許可
hp-perm-ok = 許可済み
hp-open-settings = システム設定を開く
hp-perm-screen-add = 一覧に{ brand }がない場合は、「+」をクリックして追加してください。

## ホストとしてのこのコンピューター: サーバーに接続されていない

hp-connecting = サーバーに接続しています…
hp-why-network = このコンピューターがオンラインであることを確認してください
hp-why-server = サーバーが一時的に利用できない可能性があります
hp-why-proxy = プロキシまたはファイアウォールが接続をブロックしている可能性があります
hp-why-update = このバージョンは古すぎる可能性があります。{ brand }をアップデートしてください
hp-retrying = 再試行しています…
hp-turn-on = オンにする

## アップデート

# スクリーンショット用のリリースノートのサンプル。
upd-demo-notes = 接続の高速化とバグの修正。
# $percent: 0〜100。
upd-downloading = ダウンロードしています… { $percent }%
upd-installing = アップデートをインストールしています…
upd-installing-tip = 完了すると、{ brand }は自動的に再起動します。
upd-failed-restored = アップデートに失敗したため、以前のバージョンに戻しました
upd-failed = アップデートに失敗しました
upd-installed = アップデートをインストールしました
upd-reopen = { brand }をもう一度開く
upd-reopen-tip = 新しいバージョンを使い始めるには、もう一度開いてください
upd-available = アップデートがあります
upd-install-title = アップデートをインストールしますか？
# $version: 新しいバージョン。
upd-install-body = バージョン{ $version }をインストールする準備ができました。
upd-install-closes = 開いている接続は閉じられます。
upd-install-restart = インストールして再起動
upd-new-version = 新しいバージョン{ $version }
upd-update = アップデート
upd-required-title = アップデートが必要です
upd-later = 後で
# タイトルバーの小さなバッジ。
upd-pill = アップデート
upd-apply-tip = クリックしてアップデートをインストール
upd-service-not-running = バックグラウンドサービスが実行されていないため、アップデートをインストールできません
upd-checking = アップデートを確認しています…
upd-updated-to = { $version }にアップデートしました
upd-update-to = { $version }にアップデート
upd-check-failed = アップデートを確認できませんでした
upd-up-to-date = { brand }は最新です
upd-check = アップデートを確認
upd-auto = アップデートを自動的にインストール
upd-auto-tip = アップデートは、だれも接続していないときにインストールされます
upd-failed-error = アップデートに失敗しました：{ $error }
upd-no-confirmation = アップデートの完了が報告されませんでした
upd-windows-by-service = Windowsでは、バックグラウンドサービスがアップデートをインストールします

# スマートフォン・タブレットアプリ。

## 共通のアプリコアからのエラー

ffi-bad-server = サーバーアドレスが無効です
ffi-bad-device-id = デバイスIDが無効です
ffi-sign-in-first = 先にサインインしてください
ffi-not-my-device = このデバイスはあなたのアカウントにありません
ffi-enter-email-password = メールアドレスとパスワードを入力してください
ffi-enter-code = 確認コードを入力してください
ffi-no-approver = 承認できる他のデバイスがオンラインになっていません
# $provider: 指定されたサインインプロバイダー。
ffi-unknown-provider = 不明なサインインプロバイダーです：{ $provider }
ffi-oauth-gone = サインインが中断されました。最初からやり直してください
ffi-feedback-empty = 先にフィードバックを入力してください
# $max: 入力できる最大文字数。
ffi-feedback-too-long = フィードバックは{ $max }文字以内で入力してください

## セッション画面

phone-hide-keyboard = キーボードを隠す
phone-photos = 写真
phone-share = 共有

## デバイス一覧

phone-dev-connected = 接続中
phone-dev-empty-title = デバイスはまだありません
phone-dev-empty-note = コンピューターに{ brand }をインストールし、同じアカウントでサインインすると、ここに表示されます。
phone-dev-connect-by-id = IDで接続

## このスマートフォンがデバイスで使用しているもの

# $device: コンピューター。
phone-use-title = 「{ $device }」で使用中
phone-use-remote = リモート操作
phone-use-ports = ポート転送
phone-use-end = 終了
phone-use-end-all = すべて終了
phone-use-note = ここで接続を終了すると、コンピューター側でも接続が閉じられます。
# $count: 使用中の接続の数。
phone-use-menu = 使用中（{ $count }）
# $name: 使用中のもの（例:「ポート転送」）。
phone-use-end-confirm = { $name }を終了しますか？
phone-use-end-body = 「{ $device }」の{ $name }が終了します。
phone-use-end-all-confirm = すべての接続を終了しますか？
phone-use-end-all-body = 「{ $device }」へのすべての接続（{ $count }件）が終了します。
# リストの項目の間に入ります。
phone-use-sep = { "、" }

## タッチモードとマウスモード

phone-mode-touch-note = タッチモード：クリックしたい場所をタップします
phone-mode-mouse-note = マウスモード：タッチパッドのようにポインターを動かします
phone-mode-to-touch = タッチモードに切り替え
phone-mode-to-mouse = マウスモードに切り替え

# USBリダイレクト、macOS の USB ヘルパー、キーボードやマウスの引き渡し、
# 共通コンポーネントのセットアップ。

## セッションウィンドウの USB メニュー

sess-usb = USBデバイス
sess-usb-none = USBデバイスはありません
sess-usb-plugging = 接続しています…
sess-usb-menu = USB
sess-usb-in-use = リモートコンピューターで使用中
sess-usb-show-input = キーボードとマウスを表示
sess-usb-input-note = キーボードとマウスは、接続しなくてもすでに使用できます
# USB コンポーネントのインストールを開始するメニュー項目。
sess-usb-setup = { ext-install }…
sess-usb-failed = USBデバイスを接続できませんでした：{ $error }

## USB リダイレクト

usb-bad-device = そのUSBデバイスは使用できません
usb-unsupported-host = リモートコンピューターはまだUSBデバイスに対応していません
usb-no-driver = リモートコンピューターにUSBドライバーがインストールされていません
# $error: 発生した問題。
usb-attach-failed = リモートコンピューターでUSBデバイスを接続できませんでした：{ $error }
usb-share-failed = USBデバイスを共有できませんでした：{ $error }
usb-no-server = このコンピューターのUSBサービスが実行されていません：{ $error }
usb-refused-view-only = 表示のみのモードではUSBデバイスを接続できません

## macOS の USB ヘルパー

usb-setup-title = { usb-helper }
usb-setup-body = USBデバイスを共有するには、{ brand }がヘルパーをインストールする必要があります。管理者パスワードの入力を求められます。
usb-setup-not-now = 今はしない
usb-setup-continue = 続ける
# システムの管理者パスワード入力画面に表示されます。
usb-setup-admin-prompt = { brand }がUSBヘルパーをインストールしようとしています。
usb-setup-failed = USBヘルパーをインストールできませんでした：{ $error }
usb-volume-title = 先にドライブを取り出してください
# $helper: ヘルパーの名前（usb-helper）。
usb-volume-body = このドライブはこのMacで使用中です。{ $helper }で共有できるように、Finderで取り出してください。
# $device: USB デバイス。
usb-in-use = 「{ $device }」は別のアプリで使用中です
# ヘルパーの名前。
usb-helper = { brand } 拡張機能
usb-helper-remove = 拡張機能を削除

## キーボードやマウスの引き渡し

usb-input-title = 「{ $device }」を引き渡しますか？
usb-input-body = リモートコンピューターに接続している間は、このコンピューターでは使用できません。
usb-input-last-keyboard = これが唯一のキーボードです。接続が終了すると元に戻ります。
usb-input-last-mouse = これが唯一のマウスです。接続が終了すると元に戻ります。

## 共通コンポーネントのセットアップ
## 一部の機能でリモートコンピューターに必要な追加コンポーネント。

ext-install = インストール
ext-repair = 修復
ext-enable = 有効にする
ext-mac = macOS用
ext-win = Windows用
ext-repaired = 修復しました
ext-remove = 削除
ext-ask-boost = Wi-Fiの安定化には、リモートコンピューターに追加のコンポーネントが必要です。
ext-ask-usb = USBデバイスの共有には、リモートコンピューターに追加のコンポーネントが必要です。
ext-ask-pad = ゲームコントローラーを使うには、リモートコンピューターに追加のコンポーネントが必要です。
ext-invite = リモートコンピューターの前にいる人に、インストールを依頼してください。
ext-sent = リモートコンピューターにリクエストを送信しました
ext-tradeoff = このコンポーネントはシステム権限で動作します。いつでも削除できます。
ext-need = 追加のコンポーネントが必要です
ext-ready = 準備完了
ext-ask-install = 相手側が{ brand }の追加コンポーネントのインストールを求めています
ext-pad-missing = ゲームコントローラーのコンポーネントがインストールされていません
ext-usb-missing = USBコンポーネントがインストールされていません
ext-keys = 特殊キー
ext-ime = 入力方法

# ホストのプロンプト（パネル）: 接続リクエスト、サインインリクエスト、接続ウィンドウ。

## 接続ウィンドウ: 接続中の各デバイスが行っていること

prompt-row-control = 操作中
prompt-row-view = 表示中
prompt-row-files = ファイル転送中
prompt-row-console = コンソール
prompt-row-ports = ポート転送

## このコンピューターへの接続リクエスト

# $name: リクエストしているデバイス。
prompt-request-control = 「{ $name }」がこのコンピューターを操作しようとしています
prompt-request-view = 「{ $name }」がこのコンピューターを表示しようとしています
prompt-request-files = 「{ $name }」がこのコンピューターにファイルを転送しようとしています
prompt-request-console = 「{ $name }」がこのコンピューターでコンソールを開こうとしています
prompt-request-ports = 「{ $name }」がこのコンピューターのポートを転送しようとしています
# $id: 相手のデバイスID。
prompt-peer-id = 相手のデバイスID：{ $id }
prompt-view-to-control = 相手はこのコンピューターを表示中で、操作の許可を求めています
# このあとに照合用の短いコードが続きます。
prompt-confirm-code = 相手の画面に次のコードが表示されていることを確認してください：
# $seconds: リクエストが自動的に拒否されるまでの秒数。
prompt-auto-deny = { $seconds }秒後に自動的に拒否します
prompt-accept = 承諾

## このコンピューターのアカウントにサインインしようとしている新しいデバイス

prompt-login-title = 新しいデバイス「{ $name }」がこのコンピューターのアカウントにサインインしようとしています
prompt-login-not-you = 心当たりがない場合は拒否して、アカウントのパスワードを変更してください
prompt-login-locked = ロックパスワードが設定されています。許可するには{ brand }のロックを解除してください

## 接続ウィンドウ: 接続しているデバイス

prompt-peer-yours = あなたのデバイス
prompt-peer-temporary = デバイスID { $id } · 一時パスワード
prompt-peer-fixed = デバイスID { $id } · 固定パスワード
prompt-peer-accepted = デバイスID { $id } · このコンピューターで承諾
prompt-peer-other = デバイスID { $id }
prompt-allow-control = 操作を許可
prompt-allow-control-tip = このコンピューターのキーボードとマウスの使用を許可します
prompt-view-only-tip = 画面を見ることはできますが、操作はできません
prompt-disconnect-all = すべて切断
# $name: 使用中のUSBデバイス。
prompt-row-usb = USBデバイス「{ $name }」
# $count: このリクエストの後ろで待っているリクエストの数。
prompt-more-requests = ほかに{ $count }件のリクエスト

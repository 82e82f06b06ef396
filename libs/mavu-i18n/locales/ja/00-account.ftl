# アカウントサービスのエラー、Web ブラウザーでのサインイン、接続履歴。

# 製品名。多くのメッセージの中で使われます。
brand = Mavu Remote

## アカウントサービスのエラー
## サインイン、新規登録、アカウント管理に失敗したときに表示されます。

account-invalid-credentials = メールアドレスまたはパスワードが正しくありません
account-email-not-confirmed = メールアドレスの確認がまだ完了していません
account-user-exists = このメールアドレスはすでに登録されています
account-weak-password = パスワードが短すぎます。6文字以上にしてください
account-bad-code = 確認コードが正しくないか、有効期限が切れています
account-rate-limited = 試行回数が多すぎます。しばらくしてからもう一度お試しください
account-session-expired = サインインの有効期限が切れました。もう一度サインインしてください
account-clock = このデバイスの時刻が正しくありません。システムの時刻を修正してください
# $error: システムが報告したネットワークエラー。
account-network = アカウントサービスに接続できません：{ $error }
# $detail: サービスが返したメッセージ。
account-service-error = アカウントサービスがエラーを返しました：{ $detail }
account-no-session = サインインしていません。先にサインインしてください
account-bad-user-id = ユーザーIDが無効です
account-unknown-result = アカウントサービスから予期しない結果が返されました
# $error: 応答を読み取れなかった理由。
account-bad-data = アカウントサービスからの応答を読み取れませんでした：{ $error }
account-name-length = 名前が空か、長すぎます
account-bad-request-id = リクエストIDが無効です
account-request-expired = このサインインリクエストは有効期限が切れています
# $status: サービスが返したステータスコード。
account-presence-failed = このデバイスのオンライン状態を更新できませんでした（{ $status }）
account-login-denied = サインインは拒否されました
# $error: 送信に失敗した理由。
account-code-send-failed = 確認コードを送信できませんでした：{ $error }

## Web ブラウザーでのサインイン（Google、Apple などのプロバイダー）

oauth-cancelled = サインインはキャンセルされました
oauth-timeout = サインインに時間がかかりすぎました。もう一度お試しください
oauth-denied = サインインは拒否されました
# $provider: サインインプロバイダー（例: Google）。
oauth-not-enabled = { $provider }でのサインインは利用できません
oauth-state-mismatch = サインインの応答がこのリクエストと一致しませんでした。もう一度お試しください
# $error: ブラウザーからの応答を待てなかった理由。
oauth-cannot-listen = ブラウザーからのサインインを受け取る準備ができませんでした：{ $error }
oauth-wait-error = ブラウザーの応答を待っている間に問題が発生しました：{ $error }
oauth-no-result = ブラウザーからサインインの結果が返されませんでした
oauth-signup-disabled = 現在、この方法では新しいアカウントを作成できません
oauth-no-email = プロバイダーからメールアドレスが提供されませんでした
# $detail: プロバイダーによる説明。
oauth-failed = サインインに失敗しました：{ $detail }
oauth-incomplete = サインインは完了しませんでした
oauth-expired = サインインリンクの有効期限が切れました。最初からやり直してください
oauth-cannot-open-browser = Webブラウザーを開けませんでした：{ $error }
# サインイン完了後にブラウザーに表示される Web ページ。
oauth-page-done-title = サインインしました
oauth-page-done = { brand }にサインインしました。このページを閉じて、アプリに戻ってください。
# サインインに失敗したときにブラウザーに表示される Web ページ。
oauth-page-failed-title = サインインに失敗しました
oauth-page-failed = { brand }へのサインインに失敗しました。このページを閉じて、アプリでもう一度お試しください。

## 接続履歴
## 接続ごとに 1 件: だれが、どのデバイスに、どの方法で接続したか。

# アカウントから削除されたデバイスの代わりに表示されます。
connlog-gone = 削除されたデバイス
connlog-kind-control = リモート操作
connlog-kind-view = 画面表示
connlog-kind-files = ファイル転送
connlog-kind-console = コンソール
connlog-kind-ports = ポート転送
# $peer: 接続したデバイス、$host: 接続先のデバイス。
connlog-activity-control = { $peer }が{ $host }を操作しました
connlog-activity-view = { $peer }が{ $host }の画面を表示しました
connlog-activity-files = { $peer }が{ $host }とファイルを転送しました
connlog-activity-console = { $peer }が{ $host }でコンソールを開きました
connlog-activity-ports = { $peer }が{ $host }のポートを転送しました
# 接続が許可された方法。
connlog-via-account = 同じアカウント
connlog-via-temporary = 一時パスワード
connlog-via-fixed = 固定パスワード
connlog-via-approval = デバイス上で承諾
connlog-via-resume = 接続の再開

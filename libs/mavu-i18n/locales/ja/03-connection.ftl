# 接続のネットワーク経路、サーバー経由の接続、リモートデバイスへのサインイン、
# コントローラー側での接続と実行中のセッション、わかりやすいエラー、
# コントローラー側のポート転送、サインオン時のサーバーによる拒否。

## 接続のネットワーク経路
## 接続の詳細に表示されます。「P2P」は直接のピアツーピア経路を意味します。

route-lan = LAN直接接続
route-lan-proxy = LAN直接接続（ローカルプロキシ経由）
route-ipv6 = P2P（IPv6）
route-ipv6-proxy = P2P（IPv6、ローカルプロキシ経由）
route-punched = P2P（ホールパンチング）
route-punched-proxy = P2P（ホールパンチング、ローカルプロキシ経由）
route-relay = リレー
route-relay-proxy = リレー（ローカルプロキシ経由）

## リレーの拠点

relay-site-cn-sh = 中国・上海

## サーバー経由の接続

signal-lost = サーバーとの接続が切れました
signal-cannot-connect = サーバーに接続できません
signal-version-mismatch = この{ brand }のバージョンは古すぎます。アップデートしてください
signal-update-required = この{ brand }のバージョンはサポートが終了しました。引き続き接続するには、アップデートしてください。
signal-identity-refused = サーバーがこのデバイスの識別情報を受け付けませんでした
# $message: サーバーが示した理由。
signal-refused = サーバーが接続を拒否しました：{ $message }
peer-no-response = リモートデバイスが応答しません
peer-no-reply = リモートデバイスから時間内に応答がありませんでした
connect-unknown-device = このIDのデバイスは存在しません
connect-offline = デバイスはオフラインです
connect-rejected = デバイスが接続を拒否しました
connect-rate-limited = 接続の試行回数が多すぎます。しばらくしてからもう一度お試しください
connect-self = これはこのデバイス自身のIDです
connect-key-changed = リモートデバイスの識別情報が変更されました。理由がわかっている場合にのみ接続してください。

## サインオン時のサーバーによる拒否

account-reject-bad-cert = サーバーがこのデバイスの証明書を受け付けませんでした
account-reject-clock = このデバイスの時刻が正しくありません。システムの時刻を修正してください
account-reject-expired = サインインの有効期限が切れました。もう一度サインインしてください
account-reject-wrong-account = このデバイスは別のアカウントに属しています
account-reject-not-bound = このデバイスはアカウントにリンクされていません
account-reject-disabled = このアカウントは無効化されています

## リモートデバイスへのサインイン

auth-resume-expired = セッションの有効期限が切れました。もう一度接続してください
auth-approval-denied = 相手側が接続を拒否したか、応答しませんでした
auth-password-wrong = パスワードが違います
auth-refused = リモートデバイスが接続を拒否しました
# $kind: 接続の種類（例:「ポート転送」）。
auth-peer-too-old-for = { $kind }を使うには、リモートデバイスの{ brand }を新しいバージョンにする必要があります
auth-password-needed = リモートデバイスのパスワードを入力してください
# $seconds: 待つ時間。
auth-too-many-tries = 試行回数が多すぎます。{ $seconds }秒後にもう一度お試しください
auth-no-password = リモートデバイスにパスワードが設定されていません
auth-peer-identity-failed = リモートデバイスの識別情報を確認できませんでした

## コントローラー側での接続

status-connecting = 接続しています…
status-connecting-server = サーバーに接続しています…
status-finding-device = デバイスを探しています…
# $name: リモートデバイスの名前。
status-connecting-to = 「{ $name }」に接続しています…
status-waiting-approval = 相手側の承諾を待っています…
status-checking-password = パスワードを確認しています…
status-checking-account = アカウントを確認しています…
status-waiting-picture = 映像を待っています…

## コントローラー側の実行中のセッション

session-disconnected = 切断されました
session-control-closed = 接続が閉じられました
session-drops-at-once = 接続が開始直後に切れてしまいます。ネットワークまたはファイアウォールを確認してください。
session-host-updating = リモートコンピューターは{ brand }をアップデート中です。まもなく復帰します
session-no-decoder = このデバイスではリモートコンピューターの映像をデコードできません
session-undecodable = リモートコンピューターからの映像をデコードできません
session-no-picture = リモートコンピューターから映像が届いていません
session-picture-dropping = ネットワークが遅すぎるため、映像のフレームが欠落しています
session-picture-other-way = 映像が届かないため、別の経路を試しています
session-picture-dropped = 映像が届かなくなりました
session-privacy-old-host = リモートコンピューターのバージョンはプライバシースクリーンに対応していません
controller-ended = 接続が終了しました
connection-lost = 接続が切れました

## わかりやすいエラー

error-generic = 問題が発生しました
error-retry = 問題が発生しました。もう一度お試しください
error-permission = アクセスが拒否されました
error-not-found = 見つかりません
error-disk-full = ディスクがいっぱいです
error-exists = すでに存在します
error-timeout = 時間がかかりすぎました
error-peer-offline = 相手のデバイスはオフラインです
error-unreachable = 相手のデバイスに接続できません
error-refused = 接続が拒否されました

## コントローラー側のポート転送

# $port: このコンピューターのポート。
ports-local-in-use = このコンピューターのポート{ $port }はすでに使用されています
ports-local-denied = このコンピューターのポート{ $port }を使用する権限がありません
ports-local-failed = このコンピューターのポート{ $port }を開けませんでした：{ $error }
ports-host-no-response = リモートコンピューターが応答しません
ports-host-closed = リモートコンピューターが転送を終了しました
ports-closed = 転送が終了しました
ports-link-timeout = 転送中の接続がタイムアウトしました
ports-unsupported = リモートコンピューターはポート転送に対応していません

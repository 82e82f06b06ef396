# ホストでのファイル転送、コントローラー側の転送。

## ホストでのファイル転送
## ファイル操作に失敗したときにホストからコントローラーに送られます。

files-not-connected = リモートコンピューターに接続されていません
files-old-host = この操作には、リモートコンピューターの{ brand }を新しいバージョンにする必要があります
files-old-host-mkdir = フォルダーを作成するには、リモートコンピューターの{ brand }を新しいバージョンにする必要があります
files-refused-view-only = 表示のみのモードではファイルを転送できません
files-refused-receive = 相手側はファイルを受け付けていません
files-refused-browse = 相手側はファイルの参照とダウンロードを許可していません
# $path: ホスト上のパス。
files-bad-path = サポートされていないパスです：{ $path }
files-cannot-open = { $path }を開けません
files-not-a-file = ファイルではありません：{ $path }
files-not-a-folder = フォルダーではありません：{ $path }
files-resume-beyond-end = 再開位置がファイルの末尾を超えています
files-shrank-while-sending = 送信中にファイルが小さくなりました
# $name: 拒否された名前。
files-bad-name = 無効なファイル名です：{ $name }
files-bad-folder-name = 無効なフォルダー名です
files-name-taken = この名前のファイルまたはフォルダーはすでに存在します
files-cannot-make-folder = フォルダー{ $path }を作成できません
files-folder-missing = フォルダーが存在しません：{ $path }
files-cannot-create-path = { $path }を作成できません
files-cannot-write = { $path }に書き込めません

## ホストのファイル一覧の開始場所

files-root-desktop = デスクトップ
files-root-documents = ドキュメント
files-root-documents-mac = 書類
files-root-downloads = ダウンロード
files-root-home = ホーム
files-root-disk = ディスク（/）
# $drive: Windows のドライブ文字（例: C:）。
files-root-local-disk = ローカルディスク（{ $drive }）

## コントローラー側の転送

transfer-cancelled = キャンセルしました
transfer-clipboard = クリップボード
# 転送名の後ろに付くタグ。$name: ファイルまたはフォルダー。
transfer-tag-clipboard = { $name }（クリップボード）
transfer-tag-download = { $name }（ダウンロード）
# $name: フォルダー、$count: その中のファイル数。
transfer-folder-label = { $name }（{ $count }個のファイル）
transfer-not-resumed = 転送を再開できなかったため、最初からやり直しました
transfer-interrupted = 転送が中断されました
# $max: 一度に転送できる最大ファイル数。
transfer-too-many-files = ファイルが多すぎます：一度に転送できるのは{ $max }個までです
transfer-empty-folder = フォルダーは空です
transfer-cannot-open-error = { $path }を開けません：{ $error }
transfer-old-host-into = リモートコンピューターのバージョンでは、選択したフォルダーにファイルを受信できません
transfer-old-host-folders = リモートコンピューターのバージョンでは、フォルダーを転送できません
transfer-old-host-download-folder = リモートコンピューターのバージョンでは、フォルダーをダウンロードできません
transfer-old-host-resume = リモートコンピューターのバージョンでは、転送を再開できません
transfer-changed-while-sending = 送信中にファイルが変更されました
transfer-not-confirmed = リモートコンピューターからファイル到着の確認がありませんでした
# $size: 上限（例「4 GB」）。
transfer-folder-too-big = フォルダーが大きすぎます（{ $size }超）
transfer-clipboard-too-big = コピーしたファイルが大きすぎます（{ $size }超）
transfer-remote-clipboard-too-big = リモートコンピューターでコピーしたファイルが大きすぎます（{ $size }超）
transfer-cannot-stage = 貼り付け用のファイルを準備できませんでした：{ $error }
transfer-shrank-on-host = 送信中にリモートコンピューター上のファイルが小さくなりました
transfer-cannot-create-file = ファイルを作成できませんでした
transfer-too-much-data = ファイルのサイズを超えるデータが届きました
# $got: 届いたデータ量、$size: ファイルのサイズ。
transfer-download-interrupted = ダウンロードが{ $size }中{ $got }で停止しました

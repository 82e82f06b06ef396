# メインアプリ: ファイル転送ウィンドウとコンソール。

## ファイル転送ウィンドウ: 参照

fw-open-folder-first = 先にフォルダーを開いてください
# $count: フォルダーまたは選択範囲の項目数。
fw-items = { $count }個の項目
# $what: ファイル名または fw-items。
fw-upload-what = { $what }をアップロード
fw-download-what = { $what }をダウンロード
# $count: まだ実行中の転送の数。
fw-unfinished-title = { $count }件の転送が完了していません
fw-unfinished-close-body = ウィンドウを閉じると、完了していない転送はキャンセルされます。
fw-unfinished-back-body = 戻ると、完了していない転送はキャンセルされます。
fw-cancel-and-close = キャンセルして閉じる
fw-cancel-and-back = キャンセルして戻る
fw-keep-transferring = 転送を続ける
fw-control-tip = 左右の間でファイルをドラッグするとコピーできます
fw-waiting-approval = 相手側の承諾を待っています…
fw-reconnecting = 再接続しています…
# 親フォルダーを開くボタン。
fw-up = 上へ
# $folder: 転送先のフォルダー。
fw-download-to = { $folder }にダウンロード
fw-upload-to = { $folder }にアップロード
fw-places = 場所
fw-new-folder = 新規フォルダー
fw-loading = 読み込んでいます…
fw-refresh = 更新
fw-col-size = サイズ
fw-col-modified = 更新日時
# $count: 表示されている項目数。
fw-truncated = 最初の{ $count }個の項目を表示しています
fw-cannot-open = 「{ $name }」を開けません
fw-empty-folder = このフォルダーは空です
# 新しく作成したフォルダーの既定の名前。
fw-new-folder-name = 新規フォルダー
fw-upload-to-remote = リモートコンピューターにアップロード
fw-download-to-local = このコンピューターにダウンロード
fw-cannot-make-folder = フォルダーを作成できませんでした：{ $error }

## ファイル転送ウィンドウ: 転送リスト

fw-transfers = 転送
# $count: 進行中の転送の数。
fw-running = { $count }件を転送中
fw-clear-finished = 完了した項目を消去
fw-no-transfers = 転送はまだありません
fw-folder-name = フォルダー「{ $name }」
fw-show-in-folder = フォルダーに表示
fw-job-paused = 一時停止中
fw-job-preparing = 準備しています…
# $speed: 例「4.2 MB/s」、$left: 残り時間（例「2分5秒」）。
fw-job-rate-left = { $speed } · 残り{ $left }
fw-job-done = 完了
fw-job-average = 平均 { $speed }
fw-job-failed = 失敗
# 所要時間: $h 時間、$m 分、$s 秒。
fw-dur-hm = { $h }時間{ $m }分
fw-dur-ms = { $m }分{ $s }秒
fw-dur-s = { $s }秒
fw-cannot-open-error = { $path }を開けません：{ $error }

## ファイル転送ウィンドウ: スクリーンショット用のサンプル

fw-demo-report = 四半期報告書.pdf
fw-demo-notes = 会議メモ.txt
fw-demo-long-name = 名前が長すぎて一覧に収まりきらないファイルの例.docx
fw-demo-photos = 休暇の写真
fw-demo-project = プロジェクト

## コンソール

# $lines: 表示位置と最新の出力の間の行数。
term-scrolled-up = 下に新しい行が{ $lines }行あります
term-closed = コンソールが閉じられました
term-starting = コンソールを起動しています…
term-exited = コンソールが終了しました
# $code: シェルの終了コード。
term-exited-code = コンソールが終了コード{ $code }で終了しました

# アップデートの健全性: 新しいバージョンが元に戻された理由。

## アップデートの健全性

# $seconds: 新しいバージョンがオンラインを維持する必要があった秒数。
update-not-stable = 新しいバージョンが{ $seconds }秒間オンラインを維持できませんでした
update-went-offline = 新しいバージョンが起動後に再びオフラインになりました
update-not-online = 新しいバージョンが{ $seconds }秒以内にオンラインになりませんでした
# 別の理由のあとに続きます。
update-restore-failed = 以前のバージョンへの復元にも失敗しました：{ $error }

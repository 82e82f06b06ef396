# 업데이트 상태 점검: 새 버전이 롤백된 이유.

## 업데이트 상태 점검

# $seconds: 새 버전이 온라인 상태를 유지해야 했던 시간.
update-not-stable = 새 버전이 { $seconds }초 동안 온라인 상태를 유지하지 못했습니다
update-went-offline = 새 버전이 시작된 후 다시 오프라인 상태가 되었습니다
update-not-online = 새 버전이 { $seconds }초 안에 온라인 상태가 되지 않았습니다
# 다른 이유 뒤에 이어집니다.
update-restore-failed = 이전 버전으로 복원하지도 못했습니다: { $error }

# 메인 앱: 파일 전송 창과 콘솔.

## 파일 전송 창: 탐색

fw-open-folder-first = 먼저 폴더를 여세요
# $count: 폴더 또는 선택 영역의 항목 수.
fw-items = 항목 { $count }개
# $what: 파일 이름 또는 fw-items.
fw-upload-what = { $what } 업로드
fw-download-what = { $what } 다운로드
# $count: 아직 진행 중인 전송 수.
fw-unfinished-title = 완료되지 않은 전송이 { $count }개 있습니다
fw-unfinished-close-body = 창을 닫으면 완료되지 않은 전송이 취소됩니다.
fw-unfinished-back-body = 뒤로 가면 완료되지 않은 전송이 취소됩니다.
fw-cancel-and-close = 취소하고 닫기
fw-cancel-and-back = 취소하고 뒤로 가기
fw-keep-transferring = 계속 전송
fw-control-tip = 양쪽 사이로 파일을 끌어서 복사하세요
fw-waiting-approval = 상대방의 수락을 기다리는 중…
fw-reconnecting = 다시 연결하는 중…
# 상위 폴더를 여는 버튼.
fw-up = 위로
# $folder: 대상 폴더.
fw-download-to = { $folder }에 다운로드
fw-upload-to = { $folder }에 업로드
fw-places = 위치
fw-new-folder = 새 폴더
fw-loading = 불러오는 중…
fw-refresh = 새로 고침
fw-col-size = 크기
fw-col-modified = 수정한 날짜
# $count: 표시되는 항목 수.
fw-truncated = 처음 { $count }개 항목을 표시하고 있습니다
fw-cannot-open = “{ $name }” 항목을 열 수 없습니다
fw-empty-folder = 이 폴더는 비어 있습니다
# 새로 만든 폴더의 기본 이름.
fw-new-folder-name = 새 폴더
fw-upload-to-remote = 원격 컴퓨터에 업로드
fw-download-to-local = 이 컴퓨터에 다운로드
fw-cannot-make-folder = 폴더를 만들 수 없습니다: { $error }

## 파일 전송 창: 전송 목록

fw-transfers = 전송
# $count: 진행 중인 전송 수.
fw-running = { $count }개 진행 중
fw-clear-finished = 완료된 항목 지우기
fw-no-transfers = 아직 전송 내역이 없습니다
fw-folder-name = 폴더 “{ $name }”
fw-show-in-folder = 폴더에서 보기
fw-job-paused = 일시 중지됨
fw-job-preparing = 준비하는 중…
# $speed: 예 “4.2 MB/s”, $left: 남은 시간(예 “2분 5초”).
fw-job-rate-left = { $speed } · { $left } 남음
fw-job-done = 완료
fw-job-average = 평균 { $speed }
fw-job-failed = 실패
# 시간: $h 시간, $m 분, $s 초.
fw-dur-hm = { $h }시간 { $m }분
fw-dur-ms = { $m }분 { $s }초
fw-dur-s = { $s }초
fw-cannot-open-error = { $path } 경로를 열 수 없습니다: { $error }

## 파일 전송 창: 스크린샷용 예시 항목

fw-demo-report = 분기 보고서.pdf
fw-demo-notes = 회의록.txt
fw-demo-long-name = 이름이 너무 길어서 목록에 다 표시되지 않는 파일.docx
fw-demo-photos = 휴가 사진
fw-demo-project = 프로젝트

## 콘솔

# $lines: 현재 보기와 최신 출력 사이의 줄 수.
term-scrolled-up = 아래에 새 줄 { $lines }개
term-closed = 콘솔이 닫혔습니다
term-starting = 콘솔을 시작하는 중…
term-exited = 콘솔이 종료되었습니다
# $code: 셸의 종료 코드.
term-exited-code = 콘솔이 종료되었습니다(종료 코드 { $code })

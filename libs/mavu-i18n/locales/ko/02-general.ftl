# 연결 종류, 화질 프리셋, 받은 파일을 저장한 위치, 일반 오류.

## 연결 종류
## 연결의 용도.

kind-control = 원격 제어
kind-view = 화면 보기
kind-files = 파일 전송
kind-console = 콘솔
kind-ports = 포트 포워딩
kind-manage = 연결 관리

## 화질 프리셋
## 짧은 이름과 각각을 설명하는 한 줄.

quality-auto = 자동
quality-smooth = 부드럽게
quality-balanced = 균형
quality-sharp = 선명하게
quality-saver = 데이터 절약
quality-game = 게임
quality-custom = 사용자 지정
quality-auto-hint = 네트워크 상태 변화에 맞춰 자동으로 조정합니다
quality-smooth-hint = 세부 묘사보다 부드러운 움직임을 우선합니다
quality-balanced-hint = 세부 묘사와 부드러운 움직임을 적절히 조화합니다
quality-sharp-hint = 텍스트와 정지 이미지를 위해 가장 선명하게 표시합니다
quality-saver-hint = 느리거나 데이터 요금이 부과되는 연결에서 데이터를 적게 사용합니다
quality-game-hint = 게임을 위해 지연을 최소화하고 높은 프레임 속도로 표시합니다
quality-custom-hint = 해상도, 프레임 속도, 비트레이트를 직접 선택합니다

## 받은 파일을 저장한 위치
## hp-file-received의 $place로 사용됩니다.

place-desktop = 바탕화면
place-downloads = 다운로드

## 일반 오류

# 오류와 그 원인을 연결합니다. $context: 하던 작업, $cause: 실패한 이유.
error-cause = { $context }: { $cause }
error-internal = 내부 오류

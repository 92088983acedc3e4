// The screen area's loading ring, shown while a screen's code is fetched.
export function ScreenLoading() {
  return (
    <div className="tx-screen-loading" role="status" aria-label="Loading screen">
      <div className="tx-screen-loading__ring" />
    </div>
  );
}

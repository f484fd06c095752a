// The page's second thread: computes the change highlighting, which grows with
// the square of the text's length, so that the pop-up keeps answering keys.
import { answerSegmentsRequest, type SegmentsRequest } from './segments';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<SegmentsRequest>) => void) | null;
  postMessage(message: unknown): void;
};

scope.onmessage = (event) => scope.postMessage(answerSegmentsRequest(event.data));

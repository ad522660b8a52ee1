interface Api {
  readonly base: string;
  fetch<T>(path: string, init?: RequestInit): Promise<T>;
  onError?: (e: Error) => void;
}

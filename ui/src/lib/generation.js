// Late replies. An analysis, a job or a batch run answers after a while, and
// the user may have moved on by then: started another, cancelled, started
// over. The owner of such requests keeps one Generation; each request holds a
// token of the generation it belongs to, every move on opens the next one,
// and a reply whose token is no longer current leaves the newer state alone.

/** @typedef {{ readonly current: boolean }} GenerationToken */

export class Generation {
  #number = 0;

  /**
   * A token of the present generation: current until the next `next()`.
   * @returns {GenerationToken}
   */
  token() {
    const number = this.#number;
    const generation = this;
    return {
      get current() {
        return number === generation.#number;
      },
    };
  }

  /**
   * Opens the next generation, so every token taken so far is stale, and
   * returns a token of the new one.
   * @returns {GenerationToken}
   */
  next() {
    this.#number += 1;
    return this.token();
  }
}

// Sample wiki: retrieval-augmented generation.

import { cloze, mcq, tf, type SampleChapter } from './write';

export const RAG_CHAPTERS: SampleChapter[] = [
  {
    path: 'LLMOps/RAG',
    pages: [
      {
        title: 'Retrieval-augmented generation',
        summary: 'Retrieval-augmented generation (RAG) retrieves relevant passages from your own documents and gives them to the model as context, so answers are current, specific and citable.',
        tags: ['llmops', 'rag'],
        links: ['Embeddings', 'Vector database', 'Chunking', 'Reranking', 'Retrieval evaluation', 'Groundedness'],
        ref: 'turns 7-10',
        sources: [4, 7],
        flag: 'mergeable',
        body: `A language model only knows what was in its training data, up to its cut-off date, and it cannot see your private documents. **Retrieval-augmented generation (RAG)** fixes this at query time: find the passages that matter and put them into the prompt.

## The pipeline

**Indexing (offline):**

1. Load documents and clean them.
2. Split them into **chunks**.
3. Compute an **embedding** for each chunk and store it, with the text and metadata, in a **vector database** (often with a keyword index too).

**Answering (online):**

1. Embed the user's question (optionally rewrite it first).
2. **Retrieve** the top-k most similar chunks, ideally with **hybrid search**.
3. **Rerank** them with a more precise model and keep the best few.
4. Put them into the prompt with instructions to answer **only from the context** and to cite sources.
5. Generate the answer.

## Why RAG rather than fine-tuning

- Knowledge can be updated by re-indexing, without retraining.
- Answers can cite their sources, and access control can be applied per document.
- Fine-tuning changes style and behaviour well but is a poor way to add facts.

## Where it fails

Most bad RAG answers come from **retrieval**: the right passage was never found, was cut in half by chunking, or was drowned by irrelevant ones. Evaluate retrieval and generation separately, and check **groundedness** of the answers.`,
        quizzes: [
          mcq(
            'What does RAG add to a language model at query time?',
            [
              'Relevant passages retrieved from a document collection, placed in the prompt',
              'New weights trained on the documents',
              'A larger context window',
              'A second model that replaces the first',
            ],
            0,
            'RAG supplies knowledge through the context instead of the weights.',
          ),
          cloze(
            'Before indexing, documents are split into smaller pieces called ____.',
            ['chunks', 'shards', 'layers', 'epochs'],
            0,
            'Chunks are what gets embedded and retrieved.',
          ),
          tf(
            'Updating the knowledge of a RAG system usually means re-indexing documents rather than retraining the model.',
            true,
          ),
          mcq(
            'A RAG system gives a wrong answer. Where does the problem most often lie?',
            [
              'In retrieval: the right passage was not found or not ranked high enough',
              'In the tokenizer',
              'In the HTTP server',
              'In the user\'s browser',
            ],
            0,
            'If the context lacks the answer, generation cannot fix it.',
          ),
          cloze(
            'After retrieving a broad top-k set, a ____ model scores each passage against the question more precisely.',
            ['reranking', 'draft', 'tokenizer', 'diffusion'],
            0,
            'Reranking improves precision before the passages go into the prompt.',
          ),
          tf(
            'Fine-tuning is generally a more reliable way than RAG to teach a model new, frequently changing facts.',
            false,
            'Fine-tuning shapes behaviour; retrieval is better for facts that change and need citations.',
          ),
        ],
      },
      {
        title: 'Vector database',
        summary: 'A vector database stores embeddings with their metadata and finds the nearest vectors to a query quickly, using approximate nearest neighbour indexes.',
        tags: ['llmops', 'rag', 'data'],
        links: ['Embeddings', 'Approximate nearest neighbor', 'Hybrid search', 'Retrieval-augmented generation'],
        ref: 'turn 3',
        sources: [7],
        body: `A **vector database** stores vectors, typically embeddings of text chunks, images or products, and answers the question "which stored vectors are closest to this one?" at scale.

## What it provides

- **Similarity search** by cosine similarity, dot product or Euclidean distance.
- **Approximate nearest neighbour (ANN) indexes** such as HNSW or IVF, so searches stay fast over millions or billions of vectors.
- **Metadata filtering:** restrict results by tenant, language, date or access rights. Whether the filter is applied before, during or after the vector search strongly affects both recall and speed.
- **Hybrid search:** combining keyword (BM25) and vector scores in one query, in many systems.
- The usual database duties: inserts and deletes, persistence, replication and backups.

## Options

Dedicated systems (Pinecone, Weaviate, Qdrant, Milvus), libraries (FAISS), and vector support in general databases and search engines (PostgreSQL with pgvector, Elasticsearch and OpenSearch). If your data already lives in Postgres and the collection is modest, pgvector avoids running another system.

## Operational points

- Every vector in an index must come from the **same embedding model**; switching models means re-embedding everything.
- Store the chunk text and source ids with the vector, so results can be cited.
- Measure recall of the ANN index against exact search when you tune it.`,
        quizzes: [
          mcq(
            'What must be true of all vectors searched together in one index?',
            [
              'They must come from the same embedding model',
              'They must be normalised to integers',
              'They must belong to the same user',
              'They must have been inserted on the same day',
            ],
            0,
            'Vectors from different models live in different spaces and cannot be compared.',
          ),
          cloze(
            'PostgreSQL can store and search embeddings with the ____ extension.',
            ['pgvector', 'PostGIS', 'pg_cron', 'pgAdmin'],
            0,
            'pgvector adds a vector type and ANN indexes to Postgres.',
          ),
          tf(
            'How a metadata filter is combined with the vector search can change both the recall and the speed of the query.',
            true,
            'Filtering after the ANN search may leave too few results; filtering during the search avoids that.',
          ),
        ],
      },
      {
        title: 'Embeddings',
        summary: 'Embeddings map text (or images) to dense vectors so that items with similar meaning lie close together, enabling semantic search and clustering.',
        tags: ['llmops', 'rag'],
        links: ['Vector database', 'Chunking', 'Retrieval-augmented generation', 'Hybrid search'],
        ref: 'turn 2',
        sources: [7],
        body: `An **embedding model** turns a piece of text into a fixed-length vector of numbers, typically a few hundred to a few thousand dimensions. It is trained so that texts with similar meaning get vectors that point in similar directions, even when they share no words: "How do I reset my password?" lands near "I forgot my login credentials".

## Measuring similarity

**Cosine similarity** compares the angle between two vectors. When vectors are normalised to unit length, cosine similarity and the dot product give the same ranking.

## Choosing a model

- **Task fit:** retrieval-trained models (often with separate "query" and "document" modes or prefixes) beat general ones for search.
- **Language and domain:** multilingual or domain-specific models for non-English or specialist text. Public leaderboards such as MTEB help to shortlist; test on your own data to decide.
- **Dimensions and cost:** larger vectors cost more storage and search time; some models allow truncating vectors (Matryoshka embeddings) with little loss.
- **Input length:** text beyond the model's token limit is silently cut off.

## Practical rules

- Use the **same model** for documents and queries.
- Record which model and version produced each vector; upgrading means re-embedding the corpus.
- Embeddings capture topical similarity well but struggle with exact identifiers, numbers and rare names, which is why **hybrid search** adds keyword matching.`,
        quizzes: [
          mcq(
            'Why can embedding search match "I forgot my login credentials" to a passage about resetting a password?',
            [
              'Texts with similar meaning get nearby vectors even without shared words',
              'The embedding model looks up synonyms in a dictionary at query time',
              'Both texts contain the same keywords',
              'The vector database stores every possible paraphrase',
            ],
            0,
            'Embeddings capture meaning, not just word overlap.',
          ),
          cloze(
            'For unit-length vectors, the dot product gives the same ranking as ____ similarity.',
            ['cosine', 'Jaccard', 'Hamming', 'edit-distance'],
            0,
            'Cosine similarity is the dot product of normalised vectors.',
          ),
          tf(
            'Embeddings are especially reliable at matching exact product codes and rare identifiers.',
            false,
            'Exact tokens are better matched by keyword search, hence hybrid search.',
          ),
        ],
      },
      {
        title: 'Chunking',
        summary: 'Chunking splits documents into retrievable pieces; chunk size, overlap and boundaries strongly affect what a RAG system can find.',
        tags: ['llmops', 'rag'],
        links: ['Retrieval-augmented generation', 'Embeddings', 'Retrieval evaluation'],
        ref: 'chunking experiments',
        sources: [7],
        body: `Documents are too long to embed and retrieve whole, so they are split into **chunks**. The chunk is the unit of retrieval: if an answer is split across two chunks, or buried in a chunk about something else, retrieval suffers.

## Strategies

- **Fixed size** (for example 300–800 tokens) with **overlap** (for example 10–20 %) so that sentences at a boundary appear in both neighbours. Simple and a reasonable baseline.
- **Recursive / structure-aware:** split on headings, then paragraphs, then sentences, keeping natural units together. Works well for Markdown, HTML and code.
- **Semantic:** start a new chunk where the topic changes, detected by embedding similarity between sentences.
- **Document-specific:** tables and code blocks kept whole; slides or FAQ entries as single chunks.

## Size trade-off

- **Small chunks** are precise but may lose the context needed to understand them ("it increased by 20 %": what did?).
- **Large chunks** keep context but dilute the embedding and use more of the prompt.

## Useful refinements

- Prepend the document title and section headings to each chunk (contextual chunk headers).
- **Small-to-big retrieval:** search small chunks, then give the model the larger parent section.
- Keep metadata (source, page, date) for filtering and citations.

Tune chunking with a retrieval evaluation set rather than by intuition.`,
        quizzes: [
          mcq(
            'What is the main risk of very small chunks?',
            [
              'They lose the surrounding context needed to understand them',
              'They cannot be embedded',
              'They make the vector database slower to insert into',
              'They always exceed the model\'s token limit',
            ],
            0,
            'Small chunks are precise but may be ambiguous out of context.',
          ),
          cloze(
            'Repeating a few sentences between neighbouring chunks is called chunk ____.',
            ['overlap', 'padding', 'stemming', 'hashing'],
            0,
            'Overlap keeps boundary sentences available in both chunks.',
          ),
          tf(
            'In small-to-big retrieval, small chunks are searched but the larger parent section is passed to the model.',
            true,
          ),
        ],
      },
      {
        title: 'Hybrid search',
        summary: 'Hybrid search combines keyword (lexical) retrieval such as BM25 with vector (semantic) retrieval, fusing their results to get the strengths of both.',
        tags: ['llmops', 'rag', 'search'],
        links: ['Vector database', 'Embeddings', 'Reranking'],
        ref: 'turn 5',
        sources: [7],
        body: `Keyword search and vector search fail in different ways, so combining them usually beats either alone.

- **Lexical search** (BM25) scores documents by shared terms, weighted by how rare they are. It excels at exact names, codes, error messages and rare words, but misses paraphrases.
- **Semantic search** (embeddings) matches meaning and paraphrases, but can miss exact identifiers or return topically similar but wrong passages.

## Fusing the results

Scores from the two systems are on different scales, so they cannot simply be added.

- **Reciprocal rank fusion (RRF)** uses ranks only: each document scores the sum of 1 / (k + rank) over the result lists, with k commonly 60. Robust and needs no tuning of score scales.
- **Weighted score fusion** normalises the scores (for example min-max) and combines them with a weight, which can be tuned on evaluation data.

## In practice

1. Run both retrievers, each returning perhaps 50–100 candidates.
2. Fuse the lists.
3. **Rerank** the fused top candidates with a cross-encoder.
4. Put the best few in the prompt.

Many search engines and vector databases offer hybrid queries natively (Elasticsearch, OpenSearch, Weaviate, Qdrant, Vespa).`,
        quizzes: [
          mcq(
            'What does reciprocal rank fusion use to combine result lists?',
            [
              'The ranks of each document in the lists',
              'The raw BM25 and cosine scores added together',
              'The length of each document',
              'The time each document was indexed',
            ],
            0,
            'RRF sums 1 / (k + rank), so differing score scales do not matter.',
          ),
          cloze(
            'The classic lexical ranking function used in keyword search is ____.',
            ['BM25', 'HNSW', 'PSI', 'LoRA'],
            0,
            'BM25 weighs term matches by frequency and rarity.',
          ),
          tf(
            'Keyword search is often better than vector search at matching exact error codes and product names.',
            true,
          ),
        ],
      },
      {
        title: 'Reranking',
        summary: 'Reranking reorders a candidate set of retrieved passages with a more accurate but slower model, usually a cross-encoder, before they reach the prompt.',
        tags: ['llmops', 'rag', 'search'],
        links: ['Hybrid search', 'Retrieval-augmented generation'],
        ref: 'turn 6',
        sources: [7],
        body: `Retrieval has two stages that trade speed for precision.

1. **First stage (recall):** fast retrievers, such as vector search, BM25 or both, fetch a broad set of perhaps 50–200 candidates from millions of chunks.
2. **Second stage (precision):** a **reranker** scores each candidate against the query and keeps the best few for the prompt.

## Bi-encoders and cross-encoders

- An **embedding model (bi-encoder)** encodes the query and each document **separately**; document vectors are computed in advance, so search is fast, but the model never sees query and document together.
- A **cross-encoder** reads the query and one document **together** and outputs a relevance score. It captures fine interactions between them and is much more accurate, but it must run once per candidate at query time, so it can only be used on a short list.

## Options

Hosted rerank APIs, open cross-encoder models (for example the BGE rerankers), late-interaction models such as ColBERT, or an LLM asked to rank passages (accurate but slow and costly).

## Tuning

- Rerank enough candidates that the right one is usually among them (check recall@k of the first stage).
- Keep only as many passages as help; more context is not always better, since models can overlook material in the middle of long prompts.
- Watch the added latency: reranking 100 passages costs tens to hundreds of milliseconds.`,
        quizzes: [
          mcq(
            'Why is a cross-encoder used only on a short list of candidates?',
            [
              'It must process the query together with each candidate at query time, which is slow',
              'It cannot process more than ten words',
              'It only works with keyword search',
              'Its scores are less accurate than a bi-encoder\'s',
            ],
            0,
            'Cross-encoders are accurate but cannot precompute document representations.',
          ),
          cloze(
            'An embedding model that encodes query and document separately is called a ____-encoder.',
            ['bi', 'cross', 'auto', 'tri'],
            0,
            'Bi-encoders allow document vectors to be computed in advance.',
          ),
          tf(
            'Putting as many retrieved passages as possible into the prompt always improves answers.',
            false,
            'Irrelevant passages distract the model, and material in the middle of long prompts can be overlooked.',
          ),
        ],
      },
      {
        title: 'Approximate nearest neighbor',
        summary: 'Approximate nearest neighbour (ANN) search finds vectors close to a query much faster than exact search by accepting that a few true neighbours may be missed.',
        tags: ['llmops', 'rag', 'search'],
        links: ['Vector database', 'Retrieval evaluation'],
        ref: 'turn 4',
        sources: [7],
        body: `Exact nearest-neighbour search compares the query with **every** vector. For millions of high-dimensional vectors that is too slow for interactive use. **ANN** algorithms build an index that finds **most** of the true nearest neighbours in a small fraction of the time.

## Common index types

- **HNSW (Hierarchical Navigable Small World):** a multi-layer graph; the search starts in a sparse top layer and greedily moves toward the query through denser layers. Excellent recall and speed; uses a lot of memory. Tuned with M (links per node), efConstruction and efSearch.
- **IVF (inverted file):** vectors are clustered (for example with k-means); a query searches only the nprobe nearest clusters.
- **Product quantization (PQ):** compresses vectors into short codes to save memory, often combined with IVF (IVF-PQ).
- **DiskANN and similar** keep most of the index on SSD for very large collections.

## The trade-off

**Recall@k** measures the share of true nearest neighbours the index returns. Raising search parameters (efSearch, nprobe) increases recall but also latency. Tune on a sample of real queries, comparing with exact search.

## Practical notes

Deletes and updates can degrade some indexes until they are rebuilt or compacted. For a few hundred thousand vectors, exact (brute-force) search on a GPU or with a good library may be fast enough and gives perfect recall.`,
        quizzes: [
          mcq(
            'What does raising the efSearch parameter of an HNSW index usually do?',
            [
              'Increases recall at the cost of higher query latency',
              'Decreases memory use without other effects',
              'Makes inserts faster',
              'Changes the embedding model',
            ],
            0,
            'A larger candidate list explores more of the graph.',
          ),
          cloze(
            'An HNSW index organises the vectors as a multi-layer ____ that the search walks toward the query.',
            ['graph', 'hash table', 'sorted list', 'B-tree'],
            0,
            'Each layer links vectors to near neighbours; sparse upper layers give long jumps.',
          ),
          tf(
            'An ANN index may miss some of the true nearest neighbours; that is the price of its speed.',
            true,
          ),
        ],
      },
      {
        title: 'Retrieval evaluation',
        summary: 'Retrieval evaluation measures whether a RAG system finds the right passages, using labelled queries and metrics such as recall@k, MRR and nDCG.',
        tags: ['llmops', 'rag', 'evaluation'],
        links: ['Retrieval-augmented generation', 'LLM evaluation', 'Golden dataset', 'Chunking'],
        ref: 'eval notebook',
        sources: [7],
        body: `A RAG answer can only be as good as the passages retrieved for it, so retrieval deserves its own measurement, separate from the quality of the generated text.

## The test set

A set of realistic **queries**, each with the chunks or documents that are relevant to it. Sources of queries: real user logs, subject-matter experts, or an LLM generating questions from documents (reviewed by people). Aim for a few hundred queries covering the important topics and the hard cases.

## Metrics

- **Recall@k:** the share of relevant items that appear in the top k. The key metric when a reranker or the model sees the top k anyway.
- **Precision@k:** the share of the top k that is relevant.
- **Hit rate@k:** the share of queries with at least one relevant item in the top k.
- **MRR (mean reciprocal rank):** the average of 1 / rank of the first relevant item; rewards putting it first.
- **nDCG:** handles graded relevance and discounts items found lower in the list.

## Using it

Evaluate every change to chunking, embedding model, hybrid weights, filters or reranker against the same set. Track metrics per topic or query type, since averages hide weak areas. Complement offline numbers with **context relevance** judgements on production traffic.`,
        quizzes: [
          mcq(
            'A query\'s first relevant result is at rank 4. What is its reciprocal rank?',
            ['0.25', '4', '0.4', '1'],
            0,
            'Reciprocal rank is 1 divided by the rank of the first relevant item.',
          ),
          cloze(
            'The share of relevant items that appear in the top k results is called ____@k.',
            ['recall', 'latency', 'perplexity', 'throughput'],
            0,
            'Recall@k is central when the top k are passed on to a reranker or the model.',
          ),
          tf(
            'Retrieval quality should be measured separately from the quality of the generated answers.',
            true,
            'Separating the stages shows whether a failure comes from retrieval or from generation.',
          ),
        ],
      },
    ],
  },
];

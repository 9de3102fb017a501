// Block matching shared by the search and propagation passes. The including shader declares
// `linearClamp`, `olderLuma` and `newerLuma`.

// Cost of moving the 4x4 block centred at `c` (level pixels) by `v` (level pixels, older to
// newer, attached half-way). Both luma and the red-minus-blue channel take part, so that
// colour edges without a luma step still match.
float matchCost(vec2 c, vec2 v, vec2 S) {
    vec2 P[16];
    vec2 C[16];
    bool valid[16];
    int n = 0;
    vec2 sumP = vec2(0.0);
    vec2 sumC = vec2(0.0);
    for (int ty = 0; ty < 4; ++ty) {
        for (int tx = 0; tx < 4; ++tx) {
            int i = ty * 4 + tx;
            vec2 q = c + vec2(float(tx * 2 - 4), float(ty * 2 - 4)) + 0.5;
            vec2 a = (q - v * 0.5) / S;
            vec2 b = (q + v * 0.5) / S;
            valid[i] = all(greaterThanEqual(a, vec2(0.0))) && all(lessThanEqual(a, vec2(1.0))) &&
                       all(greaterThanEqual(b, vec2(0.0))) && all(lessThanEqual(b, vec2(1.0)));
            P[i] = textureLod(sampler2D(olderLuma, linearClamp), a, 0.0).xy;
            C[i] = textureLod(sampler2D(newerLuma, linearClamp), b, 0.0).xy;
            if (valid[i]) {
                ++n;
                sumP += P[i];
                sumC += C[i];
            }
        }
    }
    if (n < 6) return 0.02;
    float fn = float(n);
    vec2 mP = sumP / fn;
    vec2 mC = sumC / fn;
    float sad = 0.0;
    float vP = 0.0;
    float vC = 0.0;
    float cv = 0.0;
    for (int i = 0; i < 16; ++i) {
        if (!valid[i]) continue;
        vec2 dP = P[i] - mP;
        vec2 dC = C[i] - mC;
        sad += abs(dP.x - dC.x) + abs(dP.y - dC.y);
        vP += dot(dP, dP);
        vC += dot(dC, dC);
        cv += dot(dP, dC);
    }
    float norm = sqrt(vP * vC);
    float ncc = norm > 1e-8 ? cv / norm : 1.0;
    float w = clamp(sqrt(min(vP, vC) / fn) * 50.0, 0.0, 1.0);
    return (sad / fn) * (1.0 - w) + 0.1 * (1.0 - ncc) * w;
}
